/*
 * Finds a point's palette index in two ways that must agree: a plain loop over the steps, and
 * shortcuts followed by the shared EscapeLoop for the remaining points.
 */
#include "escape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr std::int32_t kNeverEscapes = 48;

}  // namespace

std::int32_t EscapeIndexReference(Extended x, Extended y, std::int32_t maxIterations,
                                  Extended limit, std::int32_t* steps) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    Extended zr = x;
    Extended zi = y;
    std::int32_t i = 0;
    for (;;) {
        const Extended t = zr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
        ++i;
        const Extended m = zr * zr + zi * zi;
        // False when m is NaN, so such an orbit runs on to the cap.
        const bool escaped = limit < m;
        if (escaped || i == cap) {
            if (steps != nullptr) {
                *steps = i;
            }
            // An escape on step 100 under a cap of 500 gives 100 mod 48 = 4.
            return escaped ? EscapedIndex(i, m, cap) : kNeverEscapes;
        }
    }
}

std::int32_t EscapeIndex(Extended x, Extended y, std::int32_t maxIterations, Extended limit) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    if (KnownNotToEscape(x, y, cap, limit)) {
        return kNeverEscapes;  // with cap 1, the first step is also the last
    }

    // The lambda captures cap because an escape on the cap's own step must still give 48.
    return EscapeLoop(
        x, y, cap, limit, [cap](std::int32_t i, Extended m) { return EscapedIndex(i, m, cap); },
        kNeverEscapes);
}
