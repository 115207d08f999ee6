package cli

func (c *Command) MarkFlagRequired(name string) error {
	return MarkFlagRequired(c.Flags(), name)
}

func (c *Command) Flags() []string {
	return nil
}
