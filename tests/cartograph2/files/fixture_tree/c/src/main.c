/*
 * Prints the result of add(2, 2), reached through twice.
 */
#include <stdio.h>
#include "util.h"

static int twice(int x) { return add(x, x); }

int main(void) {
    printf("%d\n", twice(2));
    return 0;
}
