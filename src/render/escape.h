#pragma once
// The escape-time iteration z <- z^2 + c, started at z = c, in extended precision.

#include <cstdint>

#include "../expr/extended.h"

// Palette index 0-48 of the point x + y*i: 48 when the cap is reached (also when the point
// escapes on that very step), else the step count mod 48. A point escapes when limit < |z|^2,
// tested after each step. A cap below 1 counts as 1. A point whose |z|^2 leaves the extended
// range never counts as escaped (it can never come back to a finite value), so it gets 48.
//
// The result is always the one the plain step-by-step loop gives; the loop only takes
// shortcuts that cannot change it: points well inside the main cardioid or the period-2 bulb
// (when limit >= 4) and orbits that repeat a value exactly are known never to escape.
std::int32_t EscapeIndex(Extended x, Extended y, std::int32_t maxIterations, Extended limit);

// The plain loop itself, one step at a time and without shortcuts: what EscapeIndex must
// always equal. When steps is given, it receives the number of steps taken (the loop's cost).
std::int32_t EscapeIndexReference(Extended x, Extended y, std::int32_t maxIterations,
                                  Extended limit, std::int32_t* steps = nullptr);

// The parts of EscapeIndex that a kernel iterating many points at once reuses, so that it gives
// the same answers.
// The cap that the loop uses: maxIterations, or 1 when that is below 1.
std::int32_t EffectiveCap(std::int32_t maxIterations);
// True when EscapeIndex answers 48 without iterating: a cap of 1, or (for limits of 4 and more)
// a point well inside the main cardioid or the period-2 bulb. cap as EffectiveCap gives it.
bool KnownNotToEscape(Extended x, Extended y, std::int32_t cap, Extended limit);
// The index of a point whose |z|^2 = m first exceeded the limit on step i.
std::int32_t EscapedIndex(std::int32_t i, Extended m, std::int32_t cap);
