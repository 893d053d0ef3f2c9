/*
 * Supplies the arithmetic behind the functions a formula may call, together with the lookup
 * tables, the error names and the shared random generator. The plain bodies mostly report trouble
 * only through the floating-point fault flags. A wrapper clears those flags, runs the body, then
 * reads them and either stores a code and returns 0 or throws FloatingPointError. Sinc, RndHold
 * and Intgr do this flag handling themselves, the last two because they also keep state in a slot
 * passed by the caller. The numeric codes given to the wrappers must stay in step with the
 * positions in errorNames.
 */
#include "newparserdata.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fpuflags.h"

namespace {

constexpr Extended kPi = 3.14159265358979323846264338327950288L;
constexpr Extended kTwoPi = 2 * kPi;  // doubling keeps it the extended value nearest 2*pi
constexpr Extended kHalfPi = kPi / 2;
// An absolute tolerance, used around 0 and around 1 and -1. Extended values near 1 lie about 1e-19
// apart, so hundreds of them count as equal to 1.
constexpr Extended kTiny = 1e-16L;
constexpr Extended kInfinity = std::numeric_limits<Extended>::infinity();

bool Tiny(Extended x) {
    return std::fabs(x) <= kTiny;
}
bool Near(Extended x, Extended to) {
    return std::fabs(x - to) <= kTiny;
}

// The exponential of an infinite operand is an invalid operation, not 0 or infinity.
Extended Exp(Extended x) {
    if (std::isinf(x)) {
        fpu::RaiseInvalid();
        return 0;
    }
    return std::exp(x);
}

// The library entries, as plain arithmetic; the wrappers below turn their faults into codes.

Extended Rnd(Extended x) {
    // Maps a draw from [0, 1) to [-1, 1) before scaling by x.
    return ((UniformDraw() - 0.5L) * 2) * x;
}

// Polar method.
Extended Rndg(Extended x) {
    Extended a, b, s;
    // Draws points in the square from -1 to 1 until one falls inside the unit circle, so the
    // number of draws taken from the shared generator varies from call to call.
    do {
        a = 2 * UniformDraw() - 1;
        b = 2 * UniformDraw() - 1;
        s = a * a + b * b;
    } while (!(s < 1));
    // Only the normal value belonging to a is used; the one b could give is dropped, so no state
    // is carried between calls.
    Extended g = a * std::sqrt(-2 * std::log(s) / s);
    return g * x + 0;
}

Extended Abs(Extended x) {
    return std::fabs(x);
}
Extended Sinh(Extended x) {
    // A tiny x gives exactly 0, which makes Csch divide by zero there and raise the flag; Tanh
    // does the same for Coth.
    return Tiny(x) ? 0 : (Exp(x) - Exp(-x)) / 2;
}
Extended Cosh(Extended x) {
    return Tiny(x) ? 1 : (Exp(x) + Exp(-x)) / 2;
}
Extended Tanh(Extended x) {
    if (Tiny(x)) {
        return 0;
    }
    Extended up = Exp(x), down = Exp(-x);
    return ((up - down) / 2) / ((up + down) / 2);
}
Extended Arctan(Extended x) {
    return std::atan(x);
}
Extended Cos(Extended x) {
    return std::cos(x);
}
Extended Ln(Extended x) {
    return std::log(x);
}
Extended Round(Extended x) {
    return Extended(fpu::RoundToInt64(x));
}
Extended Sin(Extended x) {
    return std::sin(x);
}
Extended Sqrt(Extended x) {
    return std::sqrt(x);
}
Extended Sqr(Extended x) {
    return x * x;
}
Extended Arcsin(Extended x) {
    // At x = 1 the root is 0 and atan2 still gives pi/2 without a division. Beyond 1 in size, the
    // root of a negative number raises the invalid flag, which becomes code 19.
    return std::atan2(x, std::sqrt(1 - x * x));
}
Extended Arccos(Extended x) {
    // The product (1 + x) * (1 - x) keeps digits near 1 and -1 that 1 - x * x would lose. With x
    // as second argument the angle covers 0 to pi: x = -1 gives atan2(0, -1) = pi.
    return std::atan2(std::sqrt((1 + x) * (1 - x)), x);
}
Extended Trunc(Extended x) {
    return Extended(fpu::TruncToInt64(x));
}
Extended Tan(Extended x) {
    return std::tan(x);
}
Extended Log(Extended x) {
    return std::log10(x);
}
Extended Cot(Extended x) {
    return 1 / std::tan(x);
}
Extended Csc(Extended x) {
    return 1 / std::sin(x);
}
Extended Sec(Extended x) {
    return 1 / std::cos(x);
}
// The inverse cosecant, defined for |x| >= 1 only.
Extended Arccsc(Extended x) {
    // The negated comparison also refuses a NaN, which x < 1 would let through.
    if (!(std::fabs(x) >= 1)) {
        fpu::RaiseInvalid();
        return 0;
    }
    return Arcsin(1 / x);
}
Extended Arcsec(Extended x) {
    // Near 0 infinity is returned as a value, with no division to raise a flag. Other x below 1 in
    // size reach Arccos with an argument beyond 1 and fail there.
    return Tiny(x) ? kInfinity : Arccos(1 / x);
}
Extended Arccot(Extended x) {
    // Negative x gives negative angles, so the result jumps at 0: -1 gives -pi/4, while 0 gives
    // pi/2.
    return Tiny(x) ? kHalfPi : std::atan(1 / x);
}
Extended Arcsinh(Extended x) {
    return std::log(x + std::sqrt(x * x + 1));
}
Extended Arccosh(Extended x) {
    // Works out the root of x * x - 1 without forming x * x, which would overflow for a huge x.
    // Below 1 a fault is certain: x = -2 makes the sum about -3.73, and its logarithm is invalid.
    return std::log(x + (x + 1) * std::sqrt((x - 1) / (x + 1)));
}
Extended Arctanh(Extended x) {
    // Both ends of the domain are answered before the quotient, which would divide by zero at 1
    // and take the logarithm of 0 at -1. Beyond them the quotient is negative and the logarithm
    // raises invalid.
    if (Near(x, 1)) {
        return kInfinity;
    }
    if (Near(x, -1)) {
        return -kInfinity;
    }
    return 0.5L * std::log((x + 1) / (1 - x));
}
Extended Coth(Extended x) {
    return 1 / Tanh(x);
}
Extended Sech(Extended x) {
    return 1 / Cosh(x);
}
Extended Csch(Extended x) {
    return 1 / Sinh(x);
}
Extended Arccoth(Extended x) {
    if (Near(x, 1)) {
        return kInfinity;
    }
    if (Near(x, -1)) {
        return -kInfinity;
    }
    return 0.5L * std::log((x + 1) / (x - 1));
}
Extended Arcsech(Extended x) {
    if (Tiny(x)) {
        return kInfinity;
    }
    // Also covers an x a hair above 1, where 1 - x * x would be negative and the root invalid.
    if (Near(x, 1)) {
        return 0;
    }
    return std::log((std::sqrt(1 - x * x) + 1) / x);
}
Extended Arccsch(Extended x) {
    return std::log(std::sqrt(1 + 1 / (x * x) + 1 / x));
}

// At the latest the product overflows at k = 1755; stopping there keeps an argument such as
// 1E30 (or infinity) from running for ever, and the overflow flag stays set.
Extended Fac(Extended x) {
    Extended r = 1, k = 1;
    // The body runs before the test, so any x below 2 gives 1, zero and negative values included.
    // A fraction is cut off: 4.5 stops after k = 4 and gives 24.
    do {
        r = r * k;
        k = k + 1;
    } while (k <= x && !std::isinf(r));
    return r;
}

// Square wave of period 2*pi, taken from the sign of the distance to the nearest whole period. x =
// 1 is 0.159 periods and gives 1; x = 4 is 0.637 periods, 0.363 short of the next whole one, and
// gives -1.
Extended Rect(Extended x) {
    Extended t = x / kTwoPi;
    double d = double(t - Extended(fpu::RoundToInt64(t)));
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}
// Even in x, with period 2*pi: the fraction f = 0 gives -1, 0.25 gives 0 and 0.5 gives the peak 1.
Extended Triangle(Extended x) {
    Extended a = std::fabs(x / kTwoPi);
    Extended f = a - Extended(fpu::TruncToInt64(a));
    return f < 0.5L ? 4 * f - 1 : 3 - 4 * f;
}
// Rises from -1 to 1 over each period and crosses 0 at whole periods; x = 1 gives about 0.318.
Extended Saw(Extended x) {
    Extended t = x / kTwoPi;
    return 2 * (t - Extended(fpu::RoundToInt64(t)));
}
Extended Limit(Extended x) {
    return x > 1 ? 1 : (x < -1 ? -1 : x);
}
// Values within 0.1 of zero become 0 and the rest move towards zero by 0.1, so there is no jump:
// 0.3 gives 0.2. CrossB moves values the other way, and 0 becomes 0.1.
Extended CrossA(Extended x) {
    return x > 0.1L ? x - 0.1L : (x < -0.1L ? x + 0.1L : 0);
}
Extended CrossB(Extended x) {
    return x >= 0 ? x + 0.1L : x - 0.1L;
}
Extended Tone(Extended x) {
    return Exp(x * 0.057762L) * 1643.8698L;
}

// A guarded entry: a fault sets its own code and gives 0.
template <std::int32_t Code, Extended (*F)(Extended)>
Extended Guarded(std::int32_t& errorCode, Extended x) {
    // The order matters: flags left by earlier arithmetic would be charged to this call, and flags
    // read before the result exists would miss its fault. On success errorCode is left alone, so
    // an earlier failure stays recorded.
    fpu::Clear();
    fpu::Pin(x);
    Extended r = F(x);
    fpu::Pin(r);
    if (fpu::Raised()) {
        errorCode = Code;
        return 0;
    }
    return r;
}

// An unguarded entry: a fault leaves as FloatingPointError.
template <Extended (*F)(Extended)>
Extended Unguarded(std::int32_t&, Extended x) {
    fpu::Clear();
    fpu::Pin(x);
    Extended r = F(x);
    fpu::Pin(r);
    fpu::ThrowIfRaised();
    return r;
}

// sin(x)/x, and 1 wherever that fails (x = 0, or an infinite x).
Extended Sinc(std::int32_t&, Extended x) {
    fpu::Clear();
    fpu::Pin(x);
    Extended r = std::sin(x) / x;
    fpu::Pin(r);
    if (fpu::Raised()) {
        // The fault has been answered with 1, so its flags must not reach a caller that reads them
        // after the routine.
        std::feclearexcept(fpu::kFaults);
        return 1;
    }
    return r;
}

// Sample and hold. The slot holds a 16-bit key and then a double, 10 bytes in all.
Extended RndHold(Extended& slot, std::int32_t& errorCode, Extended x) {
    fpu::Clear();
    fpu::Pin(x);
    // Only the low 16 bits of the truncated argument count: 2.1 and 2.9 share a key, -1 becomes
    // 65535, and 65536 has the same key as 0.
    std::uint16_t key = std::uint16_t(std::uint64_t(fpu::TruncToInt64(x)));
    if (fpu::Raised()) {
        errorCode = 38;
        return 0;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(&slot);
    std::uint16_t holdKey;
    double holdValue;
    // The double starts at byte 2 of the slot, where it is not aligned, so both parts are copied
    // rather than read through pointers. Read as an Extended, the slot has no useful value.
    std::memcpy(&holdKey, bytes, sizeof holdKey);
    std::memcpy(&holdValue, bytes + sizeof holdKey, sizeof holdValue);
    if (key != holdKey) {
        // Rounded to double before it is returned, so the drawing call gives the same value as the
        // later calls that read it back.
        holdValue = double((UniformDraw() - 0.5L) * 2);
        std::memcpy(bytes, &key, sizeof key);
        std::memcpy(bytes + sizeof key, &holdValue, sizeof holdValue);
    }
    return holdValue;
}

// Running sum; an overflowing sum fails and leaves the slot as it was.
Extended Intgr(Extended& slot, std::int32_t& errorCode, Extended x) {
    fpu::Clear();
    Extended sum = slot;
    fpu::Pin(sum);
    fpu::Pin(x);
    sum = sum + x;
    fpu::Pin(sum);
    if (fpu::Raised()) {
        errorCode = 39;
        return 0;
    }
    // The slot keeps the unscaled sum and the step is applied only to the result: after 441 calls
    // with 1 from an empty slot it holds 441 and the call returns about 0.01.
    slot = sum;
    return sum * integrationStep;
}

}  // namespace

// The order of the tables is part of the engine: a token names its entry by position, and the
// first name that matches wins.
const TFunktiedefinitesDynArray functionTable = {
    {"RND(", Unguarded<Rnd>},
    {"RNDG(", Unguarded<Rndg>},
    {"ABS(", Unguarded<Abs>},
    {"TANH(", Guarded<15, Tanh>},
    {"SINH(", Guarded<17, Sinh>},
    {"COSH(", Guarded<16, Cosh>},
    {"ARCTAN(", Guarded<20, Arctan>},
    {"COS(", Unguarded<Cos>},
    {"EXP(", Guarded<8, Exp>},
    {"LN(", Guarded<9, Ln>},
    {"ROUND(", Guarded<10, Round>},
    {"SIN(", Unguarded<Sin>},
    {"SQRT(", Guarded<12, Sqrt>},
    {"SQR(", Guarded<13, Sqr>},
    {"ARCSIN(", Guarded<19, Arcsin>},
    {"ARCCOS(", Guarded<18, Arccos>},
    {"TRUNC(", Guarded<11, Trunc>},
    {"TAN(", Guarded<14, Tan>},
    {"LOG(", Guarded<21, Log>},
    {"COT(", Guarded<28, Cot>},
    {"CSC(", Guarded<27, Csc>},
    {"SEC(", Guarded<26, Sec>},
    {"ARCCSC(", Guarded<29, Arccsc>},
    {"ARCSEC(", Guarded<30, Arcsec>},
    {"ARCCOT(", Guarded<31, Arccot>},
    {"ARCSINH(", Guarded<32, Arcsinh>},
    {"ARCCOSH(", Guarded<33, Arccosh>},
    {"ARCTANH(", Guarded<34, Arctanh>},
    {"COTH(", Guarded<23, Coth>},
    {"SECH(", Guarded<24, Sech>},
    {"CSCH(", Guarded<25, Csch>},
    {"ARCCOTH(", Guarded<35, Arccoth>},
    {"ARCSECH(", Guarded<36, Arcsech>},
    {"ARCCSCH(", Guarded<37, Arccsch>},
    {"SINC(", Sinc},
    {"FAC(", Guarded<22, Fac>},
    {"RECT(", Unguarded<Rect>},
    {"TRIANGLE(", Unguarded<Triangle>},
    {"SAW(", Unguarded<Saw>},
    {"LIMIT(", Unguarded<Limit>},
    {"CROSSA(", Unguarded<CrossA>},
    {"CROSSB(", Unguarded<CrossB>},
    {"TONE(", Unguarded<Tone>},
};

const TMemFunktiedefinitesDynArray memFunctionTable = {
    {"RNDHOLD(", RndHold},
    {"INTGR(", Intgr},
};

// The L suffix makes this an extended division; with a plain 1.0 the quotient would first be
// rounded to double.
const Extended integrationStep = 1.0L / 44100;

namespace {
// RND, RNDG and RNDHOLD all advance this one sequence without a lock, so draws from several
// threads must be serialised by the callers.
std::mt19937_64 generator(
    std::uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}  // namespace

// 64 random bits fill the 64-bit significand exactly, and the largest draw is 1 - 2^-64.
Extended UniformDraw() {
    return Extended(generator()) * 0x1p-64L;
}

// Code c stands at index c - 1, so SQRT with code 12 is at index 11. Inserting or removing an
// entry shifts the name of every later code.
const std::array<std::string, 39> errorNames = {
    "Unknown", "divide by constant zero",
    "",        "",
    "/",       "power",
    "*",       "EXP",
    "LN",      "ROUND",
    "TRUNC",   "SQRT",
    "SQR",     "TAN",
    "TANH",    "COSH",
    "SINH",    "ARCCOS",
    "ARCSIN",  "ARCTAN",
    "LOG",     "FAC",
    "COTH",    "SECH",
    "CSCH",    "SEC",
    "CSC",     "COT",
    "ARCCSC",  "ARCSEC",
    "ARCCOT",  "ARCSINH",
    "ARCOSH",  "ARCTANH",
    "ARCCOTH", "ARCSECH",
    "ARCCSCH", "RNDHOLD",
    "I(",
};

const std::string& ErrorName(std::int32_t code) {
    // The function returns a reference, so the fallback must outlive the call.
    static const std::string none;
    return code >= 1 && code <= std::int32_t(errorNames.size()) ? errorNames[code - 1] : none;
}
