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
        const bool escaped = limit < m;
        if (escaped || i == cap) {
            if (steps != nullptr) {
                *steps = i;
            }
            return escaped ? EscapedIndex(i, m, cap) : kNeverEscapes;
        }
    }
}

std::int32_t EscapeIndex(Extended x, Extended y, std::int32_t maxIterations, Extended limit) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    if (KnownNotToEscape(x, y, cap, limit)) {
        return kNeverEscapes;  // with cap 1, the first step is also the last
    }

    // The iteration is deterministic: once z takes a value it had before, the orbit repeats
    // forever and, having not escaped so far, never will. A value of z is kept and the
    // current one compared with it every kBlock steps; the kept value is renewed at steps
    // spaced ever wider apart (by a quarter of the steps so far), so a cycle of any period p
    // is found once the kept value lies on it and the spacing has reached the least common
    // multiple of p and kBlock. Comparing with == treats -0 and +0 as equal; zeros of either
    // sign lead to the same later values apart from the sign of zeros, so the escape test
    // sees the same numbers.
    constexpr std::int32_t kBlock = 16;
    Extended zr = x;
    Extended zi = y;
    Extended keptR = 0;
    Extended keptI = 0;
    std::int64_t nextKeep = kBlock;
    std::int32_t i = 0;
    while (cap - i >= kBlock) {
#pragma GCC unroll 16
        for (int k = 0; k < kBlock; ++k) {
            const Extended t = zr;
            zr = (zr * zr - zi * zi) + x;
            zi = (t * 2) * zi + y;
            ++i;
            const Extended m = zr * zr + zi * zi;
            if (limit < m) {
                return EscapedIndex(i, m, cap);
            }
        }
        ForgetSquares(zr, zi);
        if (i == nextKeep) {
            if (!(zr * zr + zi * zi <= LDBL_MAX)) {
                return kNeverEscapes;  // inf or NaN that did not count as escaped stays so
            }
            keptR = zr;
            keptI = zi;
            nextKeep = i + std::max<std::int64_t>(4 * kBlock, i / 4 / kBlock * kBlock);
        } else if (zr == keptR && zi == keptI) {
            return kNeverEscapes;
        }
    }
    while (i < cap) {
        const Extended t = zr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
        ++i;
        const Extended m = zr * zr + zi * zi;
        if (limit < m) {
            return EscapedIndex(i, m, cap);
        }
    }
    return kNeverEscapes;
}
