// Version comparison and the version operators of dependency items.
#pragma once

#include "core/i-string.h"

namespace corvel {

// Negative when a is older than b, zero when equal, positive when newer.
// Segments are split at ".", "-" and "_"; numbers compare numerically, then
// texts bytewise: 1.10 > 1.9, 2.0-rc1 > 2.0, 1.2a > 1.2, 1_2 == 1.2.
int compareVersions(const String& a, const String& b);

// Whether a comparison result (installed version against the item's
// version) satisfies the operator "=", "==", ":=", ">=", ">", "<=", "<" or
// "!="; any other operator never matches.
bool matchesOperator(const String& op, int comparison);

// Whether a package status counts as installed ("installed" or "updated").
bool isInstalledStatus(const String& status);

}  // namespace corvel
