/*
 * Turns progress fractions and clock readings into the numbers and text of a progress display,
 * keeping no state between calls.
 */
#include "progressmath.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "extended.h"

std::int32_t ProgressPercent(float fraction) {
    return std::int32_t(std::nearbyintl(Extended(fraction) * 100));
}

double WholeSecondsBetween(double start, double now) {
    return std::trunc(std::fabs(now - start));
}

std::string RemainingTimeText(float fraction, double wholeSecondsElapsed) {
    const Extended f = fraction;
    if (!(wholeSecondsElapsed > 3 && f > 0)) {
        return {};
    }
    // Scales the elapsed time by work left over work done: 0.25 after 10 seconds gives 0.75 / 0.25
    // * 10 = 30.
    const Extended remaining = std::nearbyintl((1 - f) / f * wholeSecondsElapsed);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0Lf", remaining);
    return std::string(digits) + " sec";
}

double MonotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
