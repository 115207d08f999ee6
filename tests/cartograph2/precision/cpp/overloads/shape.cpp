#include "shape.hpp"

int Shape::scale(int f) { return f; }
int Shape::scale(int fx, int fy) { return fx * fy; }
// One argument selects the single-parameter overload, so the result is 2.
int Shape::area() { return scale(2); }
