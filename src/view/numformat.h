#pragma once
// Extended values as text with "." as the decimal point whatever the locale: the fixed pattern
// "0.000..." of the caption and the Options fields, and the scientific pattern "0.00E+0000".

#include <string>

#include "../expr/extended.h"

// At least one digit before the point, exactly `decimals` after it, rounded half to even on
// the exact binary value. A value that shows as zero is written without a minus sign. A
// magnitude of 1e18 or more is written in the scientific pattern instead, so a text never runs
// to thousands of digits.
std::string FormatFixed(Extended value, int decimals);

// One digit before the point, two after it, "E", the exponent's sign and at least four exponent
// digits: 4 is "4.00E+0000", 0.00390625 is "3.91E-0003". Infinities and NaN are "INF", "-INF"
// and "NAN".
std::string FormatScientific(Extended value);
