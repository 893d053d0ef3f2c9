#pragma once
// Reading numeric fields: a plain number, or else a formula.

#include <cstdint>
#include <string>

#include "extended.h"
#include "userprompt.h"

// The text as a plain number, or else as a formula without variables evaluated once.
Extended EvalReal(const std::string& text);
// As EvalReal, rounded half to even into 64 bits; returns the low 32 bits.
std::int32_t EvalInteger(const std::string& text);
