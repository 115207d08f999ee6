/* Redirects allocation calls in whatever text follows the include. */
#define free unity_free
/* Function-like, so only malloc followed by parentheses is replaced. */
#define malloc(n) unity_malloc(n)
void unity_free(void *p);
