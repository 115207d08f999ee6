/*
 * Computes the size from constants through add, reading no object state.
 */
#include "widget.h"

int Widget::size() const { return add(1, 2); }
