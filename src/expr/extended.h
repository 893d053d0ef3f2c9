#pragma once
// The 80-bit extended type that every coordinate, limit and formula value uses.

#include <cfloat>

using Extended = long double;
static_assert(LDBL_MANT_DIG == 64, "Extended must be the x87 80-bit type (64-bit significand)");
