#pragma once
// The escape-time loop on the x87 unit, two points at once: their steps interleave, so that
// the unit works on one orbit while the other waits for its results, and within a block of
// steps the escape test is made only once, at the end of the block. Every answer is exactly
// EscapeIndex's. Use it through IterateEscapes (escape_kernel.h).

#include <atomic>
#include <cstdint>

#include "escape_points.h"

// IterateEscapes with the paired x87 kernel. Points it does not pair (outside |x|, |y| <= 2,
// or when the limit is below 16 or not finite) go to EscapeIndex. portable runs the C++ form of
// the paired steps even where the assembly form is built (for tests; the answers are the same).
bool IterateEscapesX87Pairs(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                            const std::atomic<bool>& stop, bool portable = false);

// True when this build has the assembly form of the paired steps (GCC or Clang on x86-64);
// elsewhere the C++ form runs.
bool X87PairsUseAssembly();
