#include "fpuflags.h"

#include <cmath>

#include "newparserdata.h"

namespace fpu {

void Throw(int flags) {
    if (flags & FE_INVALID) {
        throw FloatingPointError("Invalid floating point operation");
    }
    if (flags & FE_DIVBYZERO) {
        throw FloatingPointError("Floating point division by zero");
    }
    throw FloatingPointError("Floating point overflow");
}

namespace {
// Both bounds are powers of two, so the comparisons are exact: [-2^63, 2^63) is what fits.
std::int64_t ToInt64(Extended whole) {
    if (whole >= -0x1p63L && whole < 0x1p63L) {
        return static_cast<std::int64_t>(whole);
    }
    RaiseInvalid();
    return 0;
}
}  // namespace

std::int64_t RoundToInt64(Extended x) {
    return ToInt64(std::nearbyint(x));
}
std::int64_t TruncToInt64(Extended x) {
    return ToInt64(std::trunc(x));
}

}  // namespace fpu
