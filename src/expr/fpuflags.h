#pragma once
// Floating-point faults of the formula engine, read from the status flags. Invalid operation,
// division by zero and overflow are faults; underflow and inexact results are not.
//
// The engine keeps the fault flags clear between operations, so that reading them right after
// an operation tells whether that operation faulted. GCC does not honour FENV_ACCESS: Pin() ties
// a value to an asm statement that the compiler may not move across the flag reads, so the
// arithmetic that produces or consumes it stays between Clear() and Raised().

#include <cfenv>
#include <cstdint>

#include "extended.h"

namespace fpu {

inline constexpr int kFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The fault flags that are set, 0 for none.
inline int Raised() {
    return std::fetestexcept(kFaults);
}

// Rewriting the status costs far more than reading it, and the flags are nearly always clear.
inline void Clear() {
    if (Raised()) {
        std::feclearexcept(kFaults);
    }
}

inline void Pin(Extended& v) {
    __asm__ volatile("" : "+t"(v) : : "memory");
}

// Marks an operation that has no representable result (an integer conversion that does not fit,
// an argument outside a function's domain) the way the hardware marks its own.
inline void RaiseInvalid() {
    std::feraiseexcept(FE_INVALID);
}

// Throws FloatingPointError for the given flags; the invalid operation wins over division by
// zero, which wins over overflow.
[[noreturn]] void Throw(int flags);

inline void ThrowIfRaised() {
    if (int flags = Raised()) {
        Throw(flags);
    }
}

// x rounded half to even (or truncated) into a signed 64-bit integer; raises the invalid
// operation and returns 0 when the result does not fit.
std::int64_t RoundToInt64(Extended x);
std::int64_t TruncToInt64(Extended x);

}  // namespace fpu
