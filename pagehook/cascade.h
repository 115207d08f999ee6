// Cascade resolution over all web records of a project.
#pragma once

#include <vector>

#include "pagehook/records.h"
#include "pagehook/selector.h"

namespace sorvo::pagehook {

// For every element: removes `effective`, then sets it (as the last key) when
// the element has an id or a class and some property has a winning rule.
// Nothing else is changed. Safe without the GIL.
void compute_cascades(std::vector<WebFile>& files);

// What the matcher reads of an HtmlElement record (id, classes, attrs, tag).
ElementView element_view(const Value& el);

}  // namespace sorvo::pagehook
