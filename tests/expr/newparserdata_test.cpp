/*
 * Checks the function tables behind the formula parser: names and order, error codes, edge values,
 * accuracy and the functions that keep state. Entry finds a function by name, and Call runs it
 * with a cleared error code. A guarded function reports failure by setting the code and returning
 * 0, while other faults leave as FloatingPointError. Functions with memory receive a slot from the
 * caller, and that slot must be kept between calls for sums and held values to continue.
 */
#include "newparserdata.h"

#include <gtest/gtest.h>
#include <quadmath.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr Extended kInf = std::numeric_limits<Extended>::infinity();
// Written with more digits than Extended holds, so it becomes the nearest Extended and results
// such as kPi / 2 can be compared exactly.
constexpr Extended kPi = 3.14159265358979323846264338327950288L;

// Table names include the opening bracket, so callers ask for "SIN(" and not "SIN". A missing name
// is recorded as a failure and gives a null pointer, which must not be called.
TPlainFunction Entry(const std::string& name) {
    for (const funktiedefinities& f : functionTable) {
        if (f.name == name) {
            return f.func;
        }
    }
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
}

Extended Call(const std::string& name, Extended x, std::int32_t& code) {
    // The functions set the code on failure but do not clear it, so it has to start at 0 here.
    code = 0;
    return Entry(name)(code, x);
}

// The 10 significant bytes of an extended value, most significant first, in hexadecimal.
std::string Bits(Extended v) {
    // The type takes more storage than its 10 significant bytes, and the padding is undefined.
    // Only bytes 9 down to 0 are printed, the highest first, as the memory order is little-endian.
    unsigned char b[sizeof(Extended)];
    std::memcpy(b, &v, sizeof b);
    std::string s;
    char hex[3];
    for (int i = 9; i >= 0; --i) {
        std::snprintf(hex, sizeof hex, "%02X", b[i]);
        s += hex;
    }
    return s;
}

}  // namespace

TEST(FunctionLibrary, TablesKeepTheirOrderAndNames) {
    ASSERT_EQ(functionTable.size(), 43u);
    EXPECT_EQ(functionTable[0].name, "RND(");
    EXPECT_EQ(functionTable[1].name, "RNDG(");
    EXPECT_EQ(functionTable[3].name, "TANH(");
    EXPECT_EQ(functionTable[11].name, "SIN(");
    EXPECT_EQ(functionTable[22].name, "ARCCSC(");
    EXPECT_EQ(functionTable[42].name, "TONE(");
    for (const funktiedefinities& f : functionTable) {
        // find returns the first bracket, so this also rules out a second one earlier in the name.
        EXPECT_EQ(f.name.find('('), f.name.size() - 1) << f.name;
    }
    ASSERT_EQ(memFunctionTable.size(), 2u);
    EXPECT_EQ(memFunctionTable[0].name, "RNDHOLD(");
    EXPECT_EQ(memFunctionTable[1].name, "INTGR(");
}

TEST(FunctionLibrary, ErrorNames) {
    EXPECT_EQ(ErrorName(1), "Unknown");
    EXPECT_EQ(ErrorName(2), "divide by constant zero");
    EXPECT_EQ(ErrorName(3), "");
    EXPECT_EQ(ErrorName(4), "");
    EXPECT_EQ(ErrorName(5), "/");
    EXPECT_EQ(ErrorName(6), "power");
    EXPECT_EQ(ErrorName(7), "*");
    EXPECT_EQ(ErrorName(22), "FAC");
    EXPECT_EQ(ErrorName(33), "ARCOSH");
    EXPECT_EQ(ErrorName(38), "RNDHOLD");
    EXPECT_EQ(ErrorName(39), "I(");
    EXPECT_EQ(ErrorName(0), "");
    EXPECT_EQ(ErrorName(40), "");
    // Each guarded entry's code names the entry.
    for (int code = 8; code <= 37; ++code) {
        // Code 33 is named ARCOSH while the table entry is ARCCOSH(, so a lookup by the error name
        // would find nothing.
        if (code != 33) {
            EXPECT_NE(Entry(ErrorName(code) + "("), nullptr) << code;
        }
    }
}

TEST(FunctionLibrary, IntegrationStepIsOneOver44100RoundedToExtended) {
    // Comparing the bits pins the rounding of the last place, which a decimal tolerance would not
    // see.
    EXPECT_EQ(Bits(integrationStep), "3FEFBE37C63A8F8BB6E7");
}

struct LibraryCase {
    const char* name;
    Extended x;
    Extended expected;  // ignored when code is set
    std::int32_t code;
    Extended tolerance = 0;  // relative; 0 asks for the exact value, sign of zero included
};

TEST(FunctionLibrary, EdgeCases) {
    // Several rows sit on both sides of a limit. ROUND accepts -2^63 but not 1e19, which no 64-bit
    // integer holds. FAC drops the fraction, so 5.9 gives 5! = 120; 1754! is about 1.98e4930 and
    // still fits, and 1755! does not. EXP passes at 11356 and fails at 11356.6, because the
    // logarithm of the largest Extended is about 11356.5.
    const LibraryCase cases[] = {
        {"SINC(", 0, 1, 0},
        {"SINC(", kInf, 1, 0},
        {"LN(", 0, 0, 9},
        {"LN(", -1, 0, 9},
        {"LN(", kInf, kInf, 0},
        {"LOG(", 0, 0, 21},
        {"SQRT(", -1, 0, 12},
        {"SQRT(", -0.0L, -0.0L, 0},
        {"ROUND(", 2.5L, 2, 0},
        {"ROUND(", 3.5L, 4, 0},
        {"ROUND(", -2.5L, -2, 0},
        {"ROUND(", 1e19L, 0, 10},
        {"ROUND(", -0x1p63L, -0x1p63L, 0},
        {"TRUNC(", -2.7L, -2, 0},
        {"TRUNC(", 1e19L, 0, 11},
        {"FAC(", 5, 120, 0},
        {"FAC(", 5.9L, 120, 0},
        {"FAC(", 0, 1, 0},
        {"FAC(", -3, 1, 0},
        {"FAC(", 1754, 1.979261890105010e4930L, 0, 1e-14L},
        {"FAC(", 1755, 0, 22},
        {"FAC(", 1e30L, 0, 22},
        {"FAC(", kInf, 0, 22},
        {"COTH(", 0, 0, 23},
        {"CSCH(", 0, 0, 25},
        {"COT(", 0, 0, 28},
        {"CSC(", 0, 0, 27},
        {"SECH(", 0, 1, 0},
        {"COSH(", 1e-17L, 1, 0},
        {"SINH(", 1e-17L, 0, 0},
        {"TANH(", 1, 0.76159415595576488812L, 0, 1e-18L},
        {"TANH(", 12000, 0, 15},
        {"SINH(", 12000, 0, 17},
        {"COSH(", -12000, 0, 16},
        {"COSH(", kInf, 0, 16},
        {"ARCTANH(", 1, kInf, 0},
        {"ARCTANH(", -1, -kInf, 0},
        {"ARCTANH(", 2, 0, 34},
        {"ARCCOTH(", 1, kInf, 0},
        {"ARCCOTH(", 0.5L, 0, 35},
        {"ARCSEC(", 0, kInf, 0},
        {"ARCSEC(", 0.5L, 0, 30},
        {"ARCSECH(", 0, kInf, 0},
        {"ARCSECH(", 1, 0, 0},
        {"ARCSECH(", 2, 0, 36},
        {"ARCSECH(", -0.5L, 0, 36},
        {"ARCCOT(", 0, kPi / 2, 0},
        {"ARCCOT(", -1, -kPi / 4, 0},
        {"ARCCSCH(", 1, 0.54930614433405484570L, 0, 1e-18L},
        {"ARCCSCH(", 0, 0, 37},
        {"ARCSINH(", -1e10L, 0, 32},
        {"ARCSINH(", 1e2500L, 0, 32},
        {"ARCCOSH(", 0.5L, 0, 33},
        {"ARCCOSH(", 1, 0, 0},
        {"ARCSIN(", 1, kPi / 2, 0},
        {"ARCSIN(", 1.0000001L, 0, 19},
        {"ARCCOS(", -1, kPi, 0},
        {"ARCCOS(", 1.5L, 0, 18},
        {"ARCTAN(", kInf, kPi / 2, 0},
        {"SQR(", 1e2500L, 0, 13},
        {"TAN(", kInf, 0, 14},
        {"EXP(", 11356, std::exp(11356.0L), 0},
        {"EXP(", 11356.6L, 0, 8},
        {"EXP(", -20000, 0, 0},
        {"EXP(", kInf, 0, 8},
        {"EXP(", -kInf, 0, 8},
        {"CROSSA(", 0.1L, 0, 0},
        {"CROSSA(", -0.1L, 0, 0},
        {"CROSSA(", 0.3L, 0.3L - 0.1L, 0},
        {"CROSSA(", -0.3L, -0.3L + 0.1L, 0},
        {"CROSSB(", 0, 0.1L, 0},
        {"CROSSB(", -0.5L, -0.5L - 0.1L, 0},
        {"LIMIT(", 3, 1, 0},
        {"LIMIT(", -7, -1, 0},
        {"LIMIT(", 0.25L, 0.25L, 0},
        {"LIMIT(", -1, -1, 0},
        {"RECT(", 0, 0, 0},
        {"RECT(", 1, 1, 0},
        {"RECT(", 4, -1, 0},
        {"RECT(", kPi, 1, 0},  // t = 0.5: halves to even give n = 0
        {"RECT(", 3 * kPi, -1, 0},
        {"SAW(", 0, 0, 0},
        {"SAW(", 1, 1 / kPi, 0, 1e-18L},
        {"TRIANGLE(", 0, -1, 0},
        {"TRIANGLE(", kPi, 1, 0, 1e-18L},
        {"TRIANGLE(", -kPi, 1, 0, 1e-18L},
        {"TONE(", 0, 1643.8698L, 0},
        {"TONE(", 12, 3287.73L, 0, 1e-5L},
        {"ARCCSC(", 2, kPi / 6, 0, 1e-18L},
        {"ARCCSC(", 1, kPi / 2, 0},
        {"ARCCSC(", -1, -kPi / 2, 0},
        {"ARCCSC(", kInf, 0, 0},
        {"ARCCSC(", 0.5L, 0, 29},
        {"ARCCSC(", -0.99L, 0, 29},
        {"ARCCSC(", 0, 0, 29},
        {"ABS(", -2.5L, 2.5L, 0},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(double(c.x)));
        std::int32_t code;
        Extended r = Call(c.name, c.x, code);
        EXPECT_EQ(code, c.code);
        if (c.code != 0) {
            // With a code set, the result must be 0 whatever the row lists as expected.
            EXPECT_EQ(r, 0);
        } else if (c.tolerance == 0) {
            EXPECT_EQ(r, c.expected);
            // The equality above holds between +0 and -0, so the sign needs its own check.
            EXPECT_EQ(std::signbit(r), std::signbit(c.expected));
        } else {
            // The ratio is compared because values such as 1754! are far too large for double,
            // while their ratio is near 1. Doubles near 1 are spaced wider than 1e-18, so that
            // tolerance asks for a ratio that rounds to exactly 1.
            EXPECT_NEAR(double(r / c.expected), 1.0, double(c.tolerance));
        }
    }
}

TEST(FunctionLibrary, AGuardedEntryNeverClearsAnEarlierCode) {
    // Starts with a code already set. A function that cleared it on success would erase a failure
    // the caller had collected earlier.
    std::int32_t code = 5;
    EXPECT_EQ(Entry("SIN(")(code, 1), std::sin(1.0L));
    EXPECT_EQ(Entry("LN(")(code, 2), std::log(2.0L));
    EXPECT_EQ(code, 5);
}

TEST(FunctionLibrary, UnguardedFaultsLeaveAsFloatingPointErrors) {
    // A sine or cosine of an infinity is invalid. RECT reduces its argument to periods of 2 pi,
    // and 1e20 is about 1.6e19 periods, more than a 64-bit integer can hold.
    const std::pair<const char*, Extended> invalid[] = {
        {"SIN(", kInf}, {"COS(", -kInf}, {"RECT(", 1e20L}, {"SAW(", -1e20L}, {"TRIANGLE(", 1e20L}};
    for (auto [name, x] : invalid) {
        std::int32_t code = 0;
        try {
            Entry(name)(code, x);
            ADD_FAILURE() << name << " did not fail";
        } catch (const FloatingPointError& e) {
            EXPECT_STREQ(e.what(), "Invalid floating point operation") << name;
        }
        // The fault travels only as an exception; the error code stays clear.
        EXPECT_EQ(code, 0);
    }
    std::int32_t code = 0;
    try {
        // Twelve steps double the tone, so 2e5 asks for about 2^16667, while Extended ends just
        // below 2^16384.
        Entry("TONE(")(code, 2e5L);
        ADD_FAILURE() << "TONE( did not fail";
    } catch (const FloatingPointError& e) {
        EXPECT_STREQ(e.what(), "Floating point overflow");
    }
}

TEST(FunctionLibrary, StaleFlagsFromOtherCodeDoNotFailAnEntry) {
    // volatile keeps the compiler from working out the product itself, so the multiplication
    // really runs and raises the flag.
    volatile double big = 1e300;
    volatile double product = big * big;  // raises overflow in the SSE unit
    (void)product;
    std::int32_t code;
    // A function that took the leftover overflow flag for its own would report a failure for 3
    // squared.
    EXPECT_EQ(Call("SQR(", 3, code), 9);
    EXPECT_EQ(code, 0);
}

// A 113-bit reference: the results may differ from it by the last bit at most.
TEST(FunctionLibrary, TranscendentalsWithinOneUlpOfAQuadReference) {
    struct Fn {
        const char* name;
        __float128 (*ref)(__float128);
    };
    const Fn fns[] = {{"SIN(", sinq}, {"COS(", cosq},   {"TAN(", tanq},     {"EXP(", expq},
                      {"LN(", logq},  {"LOG(", log10q}, {"ARCTAN(", atanq}, {"SQRT(", sqrtq}};
    const Extended args[] = {1e-5L, 0.1L, 0.5L, 1, 2, 3.7L, 10, 123.456L, 700, 1e4L};
    for (const Fn& f : fns) {
        for (Extended x : args) {
            std::int32_t code;
            Extended r = Call(f.name, x, code);
            // The conversion is exact, as 113 bits hold all 64 of x, so both sides work on the
            // same argument.
            __float128 ref = f.ref(__float128(x));
            // The distance from the result to the next larger Extended, which is the unit the
            // error is measured in.
            Extended ulp = std::nextafter(std::fabs(r), kInf) - std::fabs(r);
            EXPECT_LE(Extended(fabsq(__float128(r) - ref)), ulp) << f.name << double(x);
            EXPECT_EQ(code, 0);
        }
    }
}

TEST(FunctionLibrary, IntgrSumsTimesTheStep) {
    TMemFunction intgr = memFunctionTable[1].func;
    std::int32_t code = 0;
    Extended slot = 0;
    // The slot keeps the plain sum of the arguments and the step is applied to the returned value:
    // 44100 * (1/44100) = 1, and after two calls with 1 the result is 2 steps.
    EXPECT_EQ(intgr(slot, code, 44100), 1);
    slot = 0;
    EXPECT_EQ(intgr(slot, code, 1), integrationStep);
    EXPECT_EQ(intgr(slot, code, 1), 2 * integrationStep);
    EXPECT_EQ(code, 0);

    // The running sum would reach 2e4932, beyond the Extended range.
    slot = 1e4932L;
    EXPECT_EQ(intgr(slot, code, 1e4932L), 0);
    EXPECT_EQ(code, 39);
    EXPECT_EQ(slot, 1e4932L);  // the overflowing sum is not kept
}

TEST(FunctionLibrary, RndHoldSamplesAndHoldsBySixteenBitKey) {
    TMemFunction hold = memFunctionTable[0].func;
    std::int32_t code = 0;
    Extended slot = 0;
    const Extended fresh = slot;
    // Key 0 matches the zero-filled slot: nothing is drawn, nothing changes.
    EXPECT_EQ(hold(slot, code, 0.5L), 0);
    // Only the 10 significant bytes are compared; the padding behind them has no defined content.
    EXPECT_EQ(std::memcmp(&slot, &fresh, 10), 0);

    Extended v = hold(slot, code, 3);
    EXPECT_GE(v, -1);
    EXPECT_LT(v, 1);
    // The value survives a trip through double, so it fits in the 8 bytes that the 2-byte key
    // leaves free in the slot.
    EXPECT_EQ(Extended(double(v)), v);
    std::uint16_t key;
    std::memcpy(&key, &slot, sizeof key);
    EXPECT_EQ(key, 3);
    // The key is the truncated argument's low 16 bits: 3.9 gives 3, 65536 + 3 gives 3, and -65533
    // = -65536 + 3 gives 3 too. All of these return the held value without a new draw.
    EXPECT_EQ(hold(slot, code, 3.9L), v);
    EXPECT_EQ(hold(slot, code, 65536 + 3), v);
    EXPECT_EQ(hold(slot, code, -65533), v);
    Extended w = hold(slot, code, 4);
    std::memcpy(&key, &slot, sizeof key);
    EXPECT_EQ(key, 4);
    EXPECT_EQ(hold(slot, code, 4), w);
    EXPECT_EQ(code, 0);

    // 1e19 does not fit in a 64-bit integer, so no key can be formed and the call fails with the
    // code of RNDHOLD.
    EXPECT_EQ(hold(slot, code, 1e19L), 0);
    EXPECT_EQ(code, 38);
}

TEST(FunctionLibrary, RandomEntriesDrawFromTheirRanges) {
    std::int32_t code = 0;
    EXPECT_EQ(Entry("RND(")(code, 0), 0);
    EXPECT_EQ(Entry("RNDG(")(code, 0), 0);
    // A negative draw times zero would give -0; the result must be +0.
    EXPECT_FALSE(std::signbit(Entry("RNDG(")(code, 0)));
    Extended sum = 0, squares = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        Extended u = UniformDraw();
        // ASSERT ends the test at the first value out of range instead of reporting up to 20000 of
        // them.
        ASSERT_GE(u, 0);
        ASSERT_LT(u, 1);
        Extended r = Entry("RND(")(code, 2);
        ASSERT_GE(r, -2);
        ASSERT_LT(r, 2);
        Extended g = Entry("RNDG(")(code, 3);
        sum += g;
        squares += g * g;
    }
    EXPECT_EQ(code, 0);
    // Mean 0 and standard deviation 3, far within what 20000 draws can miss.
    EXPECT_NEAR(double(sum / n), 0.0, 0.15);
    // The mean of 20000 draws typically strays by 3 / sqrt(20000) = 0.021 and the standard
    // deviation by about 0.015, so 0.15 allows roughly seven and ten times that.
    EXPECT_NEAR(double(std::sqrt(squares / n)), 3.0, 0.15);
}
