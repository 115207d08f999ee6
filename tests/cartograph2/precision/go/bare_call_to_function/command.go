package cli

type Command struct {
	name string
}
