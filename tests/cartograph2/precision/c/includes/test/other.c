/* Passes 2 to helper and returns the result unchanged. */
int again(void) { return helper(2); }
