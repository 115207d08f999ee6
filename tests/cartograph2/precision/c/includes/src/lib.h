/* The parentheses keep arguments whole: TWICE(1 + 2) gives 6, not 5. */
#define TWICE(x) ((x) * 2)
void *make(void);
