#pragma once
// Decimal numbers as the user types them: "." is the only decimal separator, there is no
// thousands separator, and the process locale plays no part.

#include <cstddef>
#include <string>
#include <string_view>

#include "extended.h"

// The length of the number run at the start of text: digits, optionally "." and digits, then
// optionally "E" or "e", an optional sign and digits; every part may be empty. exponentOk is
// false when an "E" is followed by no digit; the run then ends after the "E" and its sign.
std::size_t ScanNumberRun(std::string_view text, bool& exponentOk);

// The value of a run accepted by ScanNumberRun with exponentOk, correctly rounded to extended;
// a run without mantissa digits (".", ".E5") is 0. Throws FloatingPointError("Floating point
// overflow") beyond the extended range; below the smallest denormal the value becomes 0.
Extended NumberRunValue(std::string_view run);

// A plain number: leading spaces, an optional sign, a number run, and nothing after it.
// Returns false (value untouched) for any other text; throws like NumberRunValue.
bool ReadPlainNumber(const std::string& text, Extended& value);
