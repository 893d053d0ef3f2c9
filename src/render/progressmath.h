#pragma once
// The arithmetic of the progress display, shared by the progress window and the command line.

#include <cstdint>
#include <string>

// The whole percent of a fraction, a tie going to the even number.
std::int32_t ProgressPercent(float fraction);

// Whole seconds between two readings of a monotonic clock.
double WholeSecondsBetween(double start, double now);

// The remaining-time text ("30 sec"), or empty when no estimate is made yet: only once more
// than 3 whole seconds have passed and some progress was made.
std::string RemainingTimeText(float fraction, double wholeSecondsElapsed);

// Seconds from a monotonic clock.
double MonotonicSeconds();
