package store

type Store struct {
	items []string
}

func New() *Store { return &Store{} }

func (s *Store) Count() int {
	s.items = nil
	return len(s.items)
}
