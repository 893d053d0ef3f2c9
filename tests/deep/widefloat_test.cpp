/*
 * Compares WideFloat arithmetic, comparison, text reading and conversions bit for bit with MPFR
 * working at the same precision. The typed tests run once with double and once with Extended
 * mantissas. Values() supplies the operands, ToMpfr carries them over exactly, MPFR computes the
 * expected result in round-to-nearest, and ExpectSame compares that with the wide result. The
 * complex test has no MPFR reference; it checks known ratios and the product of a number and its
 * reciprocal within a small tolerance.
 */
#include "widefloat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An MPFR number at a chosen precision, freed on scope exit.
struct Mp {
    mpfr_t v;
    explicit Mp(long bits) {
        mpfr_init2(v, bits);
        // mpfr_init2 leaves the number NaN, which equals nothing; +0 gives a fresh number a
        // defined value.
        mpfr_set_zero(v, 1);
    }
    ~Mp() { mpfr_clear(v); }
    // The destructor clears the limbs of v, so a copied Mp would clear the same memory twice.
    Mp(const Mp&) = delete;
    Mp& operator=(const Mp&) = delete;
};

// Values across the whole range: far below and above 80-bit range, zeros of both signs, and
// magnitudes at the edges of the alignment in an addition (2^-53 ... 2^-68 next to 1).
const char* const kTexts[] = {
    "0",
    "-0",
    "1",
    "-1",
    "0.1",
    "-0.75",
    "3",
    "1e-100000",
    "-2.5e-100000",
    "7.3e100000",
    "-1e4933",
    "1e-4950",
    "1.18973149535723176502e4932",
    "-1e-300",
    "6.02214076e23",
    "1.0000000000000002",
    "0.99999999999999999995",
    "1.1102230246251565404e-16",   // 2^-53
    "5.5511151231257827021e-17",   // 2^-54
    "-2.7755575615628913511e-17",  // -2^-55
    "1.3877787807814456755e-17",   // 2^-56
    "-5.4210108624275221700e-20",  // -2^-64
    "2.7105054312137610850e-20",   // 2^-65
    "1.3552527156068805425e-20",   // 2^-66
    "-6.7762635780344027125e-21",  // -2^-67
    "3.3881317890172013563e-21",   // 2^-68
    "-0.5",
    "0.50000000000000000005",
};

template <class M>
class WideFloatTest : public ::testing::Test {
  protected:
    using W = WideFloat<M>;
    // The precision for every MPFR number compared with a W. Both sides must round at the same
    // bit, or a correctly rounded wide result would still differ from the reference.
    static constexpr long kBits = W::kDigits;

    // The text cases, plus random values: significands with every bit set at random, exponents
    // across +-400,000, and pairs whose exponents differ by up to 70 so that additions align,
    // cancel and carry.
    static std::vector<W> Values() {
        // The text values come first and in the order of kTexts; CheckBinary relies on that to
        // tell them from the random ones by index.
        std::vector<W> values;
        for (const char* text : kTexts) {
            values.push_back(W::FromText(text));
        }
        // The fixed seed gives the same values on each call, so a failure can be repeated.
        std::mt19937_64 random(22);
        std::uniform_int_distribution<std::int64_t> exponent(-400000, 400000);
        std::uniform_int_distribution<int> near(-70, 70);
        for (int k = 0; k < 40; ++k) {
            const std::int64_t e = exponent(random);
            // The second and third exponents each lie within 70 of e, so these two can be up to
            // 140 apart from each other.
            for (std::int64_t ek : {e, e + near(random), e + near(random)}) {
                // Shifting by 11 leaves 53 random bits, which a double holds exactly, so the first
                // term is a multiple of 2^-53 below 1. The second term adds bits below those:
                // Extended keeps the upper ones, while double rounds the sum. The result may have
                // leading zero bits, so FromParts also gets significands below one half.
                const M m = M(random() >> 11) * M(0x1p-53) + M(random() >> 11) * M(0x1p-106);
                values.push_back(W::FromParts((random() & 1) ? m : -m, ek));
            }
        }
        return values;
    }

    // MPFR returns 0 for an exact result. Without that, the reference would be computed from a
    // slightly different operand and the comparison would mean nothing.
    static void ToMpfr(const W& x, Mp& out) {
        EXPECT_EQ(x.toMpfr(out.v), 0) << "not exact at the type's precision";
    }

    static std::string Show(const W& x) {
        Mp v(kBits);
        x.toMpfr(v.v);
        char buffer[128];
        // A 64-bit significand needs 21 significant digits to be told apart, so 25 show a
        // difference in the last bit.
        mpfr_snprintf(buffer, sizeof buffer, "%.25Rg", v.v);
        return buffer;
    }

    // The wide result equals MPFR's, rounded to nearest at kBits, to the bit (sign of zero
    // included).
    static void ExpectSame(const W& got, mpfr_srcptr want, const std::string& what) {
        Mp g(kBits);
        ToMpfr(got, g);
        // mpfr_equal_p takes +0 and -0 as equal, hence the separate sign test. It is false for
        // NaN, so a NaN on either side is reported as a failure.
        const bool same = mpfr_equal_p(g.v, want) && mpfr_signbit(g.v) == mpfr_signbit(want);
        if (!same) {
            char buffer[128];
            mpfr_snprintf(buffer, sizeof buffer, "%.25Rg", want);
            ADD_FAILURE() << what << ": got " << Show(got) << ", MPFR " << buffer;
        }
    }

    using WideOp = std::function<W(W, W)>;
    using MpfrOp = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

    // Runs one operator on pairs of Values() in both orders. The name serves as label and also
    // selects the rule for division, so it must be exactly "/" for zero divisors to be left out.
    static void CheckBinary(const char* name, const WideOp& wide, MpfrOp mpfr) {
        const std::vector<W> values = Values();
        Mp a(kBits), b(kBits), want(kBits);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Every pair among the text cases; each random value with its neighbours.
            const std::size_t first = i < std::size(kTexts) ? 0 : i - std::min<std::size_t>(i, 3);
            // With 28 texts, i = 5 meets j = 0 to 27, while the random value i = 30 meets j = 27
            // to 30: itself and the three before it. That window spans the whole group of three
            // with nearby exponents, where alignment and cancellation happen.
            const std::size_t last = i < std::size(kTexts) ? std::size(kTexts) : i + 1;
            for (std::size_t j = first; j < last; ++j) {
                for (const auto& [x, y] :
                     {std::pair{values[i], values[j]}, {values[j], values[i]}}) {
                    // MPFR gives an infinity or NaN here; the test of division by zero below asks
                    // only that the result is not finite.
                    if (std::string(name) == "/" && y.isZero()) {
                        continue;
                    }
                    ToMpfr(x, a);
                    ToMpfr(y, b);
                    mpfr(want.v, a.v, b.v, MPFR_RNDN);
                    ExpectSame(wide(x, y), want.v, Show(x) + " " + name + " " + Show(y));
                }
            }
        }
    }
};

using Mantissas = ::testing::Types<double, Extended>;
TYPED_TEST_SUITE(WideFloatTest, Mantissas);

TYPED_TEST(WideFloatTest, ArithmeticIsRoundedAsMpfrRoundsIt) {
    using W = typename TestFixture::W;
    TestFixture::CheckBinary(
        "+", [](W x, W y) { return x + y; }, mpfr_add);
    TestFixture::CheckBinary(
        "-", [](W x, W y) { return x - y; }, mpfr_sub);
    TestFixture::CheckBinary(
        "*", [](W x, W y) { return x * y; }, mpfr_mul);
    TestFixture::CheckBinary(
        "/", [](W x, W y) { return x / y; }, mpfr_div);
}

TYPED_TEST(WideFloatTest, UnaryOperationsAreRoundedAsMpfrRoundsThem) {
    using W = typename TestFixture::W;
    constexpr long kBits = TestFixture::kBits;
    Mp a(kBits), want(kBits);
    for (const W& x : TestFixture::Values()) {
        TestFixture::ToMpfr(x, a);
        mpfr_sqr(want.v, a.v, MPFR_RNDN);
        TestFixture::ExpectSame(sqr(x), want.v, "sqr " + TestFixture::Show(x));
        // MPFR's square root of a negative number is NaN, which ExpectSame can never match.
        if (!x.isNegative()) {
            mpfr_sqrt(want.v, a.v, MPFR_RNDN);
            TestFixture::ExpectSame(sqrt(x), want.v, "sqrt " + TestFixture::Show(x));
        }
        mpfr_abs(want.v, a.v, MPFR_RNDN);
        TestFixture::ExpectSame(abs(x), want.v, "abs " + TestFixture::Show(x));
        mpfr_neg(want.v, a.v, MPFR_RNDN);
        TestFixture::ExpectSame(-x, want.v, "neg " + TestFixture::Show(x));
        // Scaling by a power of two is exact, so only the exponent may move. The shift of -1000000
        // takes 1e-100000, about 2^-332193, down to about 2^-1332193.
        for (long k : {-1000000L, -65L, -1L, 1L, 64L, 333000L}) {
            mpfr_mul_2si(want.v, a.v, k, MPFR_RNDN);
            TestFixture::ExpectSame(ldexp(x, k), want.v,
                                    "ldexp " + TestFixture::Show(x) + " " + std::to_string(k));
        }
    }
}

TYPED_TEST(WideFloatTest, ComparisonAgreesWithMpfr) {
    constexpr long kBits = TestFixture::kBits;
    const auto values = TestFixture::Values();
    Mp a(kBits), b(kBits);
    for (const auto& x : values) {
        for (const auto& y : values) {
            TestFixture::ToMpfr(x, a);
            TestFixture::ToMpfr(y, b);
            // mpfr_cmp gives 0 for +0 against -0, so the five operators must treat the two zeros
            // as equal as well.
            const int c = mpfr_cmp(a.v, b.v);
            const std::string what = TestFixture::Show(x) + " vs " + TestFixture::Show(y);
            EXPECT_EQ(x < y, c < 0) << what;
            EXPECT_EQ(x > y, c > 0) << what;
            EXPECT_EQ(x == y, c == 0) << what;
            EXPECT_EQ(x <= y, c <= 0) << what;
            EXPECT_EQ(x >= y, c >= 0) << what;
        }
    }
}

TYPED_TEST(WideFloatTest, TextAndMpfrRoundOnce) {
    using W = typename TestFixture::W;
    constexpr long kBits = TestFixture::kBits;
    // At 1000 bits the first rounding changes the second only for a text extremely close to a tie,
    // so want, rounded directly from the text, is still the right reference.
    Mp want(kBits), wide(1000);
    for (const char* text : kTexts) {
        mpfr_set_str(want.v, text, 10, MPFR_RNDN);
        TestFixture::ExpectSame(W::FromText(text), want.v, text);
        // From a number of more bits: the same single rounding.
        mpfr_set_str(wide.v, text, 10, MPFR_RNDN);
        TestFixture::ExpectSame(W::FromMpfr(wide.v), want.v, text);
    }
    // Halfway between 1 and the next value up: to even (1); a hair above it: up.
    const std::string halfway =
        kBits == 53 ? "1.00000000000000011102230246251565404236316680908203125"
                    : "1.0000000000000000000542101086242752217003726400434970855712890625";
    // The text is exactly 1 + 2^-kBits, and the next value after 1 is 1 + 2^(1-kBits). The
    // appended digit lifts the text just above the tie, so a reader that dropped late digits would
    // wrongly return 1.
    EXPECT_EQ(W::FromText(halfway).toExtended(), 1.0L);
    EXPECT_GT(W::FromText(halfway + "1").toExtended(), 1.0L);
    EXPECT_EQ(W::FromText(" +2.5E3 ").toExtended(), 2500.0L);
    // Outer spaces, a plus sign and a capital E are accepted above, but not an inner space, a bare
    // exponent mark, or the hexadecimal, inf and nan forms that strtold would take.
    for (const char* bad : {"", "abc", "1e", "0x10", "inf", "nan", "1 2"}) {
        EXPECT_THROW(W::FromText(bad), std::invalid_argument) << bad;
    }
}

TYPED_TEST(WideFloatTest, ExtendedAndDoubleConvertAsMpfrRounds) {
    using W = typename TestFixture::W;
    constexpr long kBits = TestFixture::kBits;
    Mp v(kBits);
    for (const W& x : TestFixture::Values()) {
        // The values go past the Extended range on purpose: 1e-4950 becomes subnormal, 1e-100000
        // becomes zero and -1e4933 becomes minus infinity.
        TestFixture::ToMpfr(x, v);
        // Subnormal, zero and infinite results included.
        EXPECT_EQ(x.toExtended(), mpfr_get_ld(v.v, MPFR_RNDN)) << TestFixture::Show(x);
        EXPECT_EQ(std::signbit(x.toExtended()), bool(mpfr_signbit(v.v))) << TestFixture::Show(x);
        EXPECT_EQ(x.toDouble(), mpfr_get_d(v.v, MPFR_RNDN)) << TestFixture::Show(x);
    }
    for (Extended e :
         {0.1L, -3e-17L, LDBL_MAX, LDBL_TRUE_MIN, -LDBL_MIN, 1.0L / 3, 1e-4940L, 0.0L, -0.0L}) {
        mpfr_set_ld(v.v, e, MPFR_RNDN);
        TestFixture::ExpectSame(W(e), v.v, "from Extended");
        // Only a 64-bit mantissa can return each Extended unchanged; with double, 0.1L is rounded
        // to 53 bits on the way in.
        if constexpr (std::is_same_v<typename TestFixture::W, WideExtended>) {
            EXPECT_EQ(W(e).toExtended(), e);
        }
    }
    for (double d : {0.1, DBL_TRUE_MIN, -DBL_MAX, 5e-324 * 3}) {
        EXPECT_EQ(W(d).toDouble(), d);
    }
}

TYPED_TEST(WideFloatTest, DivisionByZeroIsNotFiniteAndZeroStaysNormalised) {
    using W = typename TestFixture::W;
    EXPECT_FALSE((W(1.0) / W(0.0)).isFinite());
    EXPECT_TRUE(W(0.0).isFinite());
    // A zero from cancellation, a product or a square sorts below every number of either sign.
    const W tiny = W::FromText("1e-100000");
    // A zero whose exponent was merely added up or shifted, as by ldexp with 50, could compare
    // above 1e-100000 or spoil the alignment in zero + tiny.
    for (const W zero : {W(1.0) - W(1.0), tiny * W(0.0), sqr(W(0.0)), ldexp(W(0.0), 50)}) {
        EXPECT_TRUE(zero.isZero());
        EXPECT_LT(zero, tiny);
        EXPECT_GT(zero, -tiny);
        EXPECT_EQ(zero + tiny, tiny);
    }
}

TEST(WideComplexTest, ProductAndReciprocalFollowTheirParts) {
    using C = WideComplex<double>;
    const WideDouble big = WideDouble::FromText("3e100000");
    const C a{big, WideDouble(-2.0) * big};  // (1 - 2i) 3e100000
    const C r = reciprocal(a);               // (1 + 2i) / (5 * 3e100000)
    const C one = a * r;
    EXPECT_NEAR(one.re.toDouble(), 1.0, 1e-15);
    EXPECT_NEAR(one.im.toDouble(), 0.0, 1e-15);
    EXPECT_NEAR((r.im / r.re).toDouble(), 2.0, 1e-15);
    EXPECT_NEAR((abs(a) / big).toDouble(), std::sqrt(5.0), 1e-15);
}

}  // namespace
