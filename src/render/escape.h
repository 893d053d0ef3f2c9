#pragma once
// The escape-time iteration z <- z^2 + c, started at z = c, in extended precision.

#include <algorithm>
#include <cfloat>
#include <cmath>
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
// the same answers. They run for every point, so they are inline.

// True for points whose attracting fixed point (main cardioid) or 2-cycle (period-2 bulb) has
// a multiplier of modulus below 1 - 2^-21. Such an orbit settles into a small disc and stays
// within |z|^2 < 3, so with a limit of 4 or more it never escapes. The margin keeps every
// point on or near the boundary out: rounding in this test (done in double, errors near
// 1e-16) cannot let in a point whose multiplier has modulus 1 or more, and the remaining
// points contract fast enough that rounding in the iteration cannot carry them out of the
// basin. Points near the boundary are simply iterated.
inline bool InsideCardioidOrBulb(Extended x, Extended y) {
    // The cardioid spans -0.75 ... 0.375 and |y| < 0.6496, the bulb -1.25 ... -0.75.
    if (!(x > -1.25L && x < 0.375L && y > -0.65L && y < 0.65L)) {
        return false;
    }
    constexpr double kMargin = 0x1p-20;  // 1 - |multiplier|^2 must exceed it
    const double cx = double(x);
    const double cy = double(y);
    // Period-2 bulb: the 2-cycle's multiplier is 4(c + 1).
    const double b = cx + 1;
    if (b * b + cy * cy < (1 - kMargin) / 16) {
        return true;
    }
    // Main cardioid: the fixed point's multiplier is 1 - 2p with p = sqrt(1/4 - c). With
    // a = x - 1/4, |1 - 2p|^2 = 1 - 4 Re p + 4|p|^2 and Re p = sqrt((|p|^2 - a) / 2), so
    // |1 - 2p|^2 < 1 - margin becomes 8(|p|^2 - a) > (4|p|^2 + margin)^2.
    const double a = cx - 0.25;
    const double q = std::sqrt(a * a + cy * cy);  // |1/4 - c| = |p|^2
    const double r = 4 * q + kMargin;
    return 8 * (q - a) > r * r;
}

// The cap that the loop uses: maxIterations, or 1 when that is below 1.
inline std::int32_t EffectiveCap(std::int32_t maxIterations) {
    return maxIterations < 1 ? 1 : maxIterations;
}

// True when EscapeIndex answers 48 without iterating: a cap of 1, or (for limits of 4 and more)
// a point well inside the main cardioid or the period-2 bulb. cap as EffectiveCap gives it.
inline bool KnownNotToEscape(Extended x, Extended y, std::int32_t cap, Extended limit) {
    // Every orbit of the set stays within |z|^2 <= 4, so only then can the set be skipped.
    return cap == 1 || (limit >= 4 && InsideCardioidOrBulb(x, y));
}

// Makes the compiler treat zr and zi as new values, so that the squares of the last step are
// not carried over the check between blocks of steps: with them, the x87 register stack
// overflows into memory and every step pays for it.
inline void ForgetSquares([[maybe_unused]] Extended& zr, [[maybe_unused]] Extended& zi) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+t"(zr));
    asm("" : "+t"(zi));
#endif
}

// The index of a point whose |z|^2 = m first exceeded the limit on step i.
inline std::int32_t EscapedIndex(std::int32_t i, Extended m, std::int32_t cap) {
    if (std::isinf(m)) {
        return 48;  // overflowed: never a finite escape
    }
    return i == cap ? 48 : i % 48;
}

// EscapeIndex's loop after its shortcuts, for a point that is not KnownNotToEscape: escaped(i, m)
// answers for a point whose |z|^2 = m first exceeded the limit on step i (the cap's own step
// included), never for one that reaches the cap or is found to repeat. Callers that need more
// than the index (the smooth fraction) take the very same steps.
template <class Escaped, class Result>
inline Result EscapeLoop(Extended x, Extended y, std::int32_t cap, Extended limit, Escaped escaped,
                         Result never) {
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
                return escaped(i, m);
            }
        }
        ForgetSquares(zr, zi);
        if (i == nextKeep) {
            if (!(zr * zr + zi * zi <= LDBL_MAX)) {
                return never;  // inf or NaN that did not count as escaped stays so
            }
            keptR = zr;
            keptI = zi;
            nextKeep = i + std::max<std::int64_t>(4 * kBlock, i / 4 / kBlock * kBlock);
        } else if (zr == keptR && zi == keptI) {
            return never;
        }
    }
    while (i < cap) {
        const Extended t = zr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
        ++i;
        const Extended m = zr * zr + zi * zi;
        if (limit < m) {
            return escaped(i, m);
        }
    }
    return never;
}
