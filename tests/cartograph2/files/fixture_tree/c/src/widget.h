/*
 * Declares a stateless class; including util.h here also gives widget.cpp its declaration of add.
 */
#pragma once
#include "util.h"

class Widget {
 public:
  int size() const;
};
