/*
 * Declares add with C linkage, so C++ callers such as widget.cpp look for its unmangled name.
 */
#ifndef UTIL_H
#define UTIL_H
#ifdef __cplusplus
extern "C" {
#endif
int add(int a, int b);
#ifdef __cplusplus
}
#endif
#endif
