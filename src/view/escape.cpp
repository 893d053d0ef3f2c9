/*
 * Iterates one point until its squared magnitude passes limit, then returns the step count modulo
 * 48, or 48 for a point that never does.
 */
#include "escape.h"

#include <cmath>

std::int32_t EscapeIndex(Extended x, Extended y, std::int32_t maxIterations, Extended limit) {
    const std::int32_t cap = maxIterations < 1 ? 1 : maxIterations;
    Extended zr = x;
    Extended zi = y;
    std::int32_t i = 0;
    for (;;) {
        const Extended t = zr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
        ++i;
        const Extended m = zr * zr + zi * zi;
        if (limit < m) {
            if (std::isinf(m)) {
                return 48;  // overflowed: never a finite escape
            }
            // Escaping on the last allowed step also gives 48; otherwise step 50 gives 2.
            return i == cap ? 48 : i % 48;
        }
        if (i == cap) {
            return 48;
        }
    }
}
