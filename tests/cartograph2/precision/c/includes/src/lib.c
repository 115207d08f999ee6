#include <stdlib.h>
#include "lib.h"

/* Internal linkage: test_lib.c can call this because it includes the source file itself. */
static int helper(int x) { return x; }

void *make(void) {
  void *p = malloc(4);
  free(p);
  return p;
}
