package cli

func MarkFlagRequired(flags []string, name string) error {
	return nil
}
