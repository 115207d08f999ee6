/*
 * Including unity.h before lib.c lets its macros redirect the malloc and free calls inside make.
 * The check returns 1 + 4 = 5.
 */
#include "../unity/unity.h"
#include "../src/lib.c"

int check(void) { return helper(1) + TWICE(2); }
