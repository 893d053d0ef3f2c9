#include "bigfloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

TEST(BigFloatTest, TextReadsBackExactly) {
    const struct {
        const char* text;
        long bits;
    } cases[] = {
        {"0.1", 64},
        {"0.1", 300},
        {"-0", 64},
        {"1e-4000", 200},
        {"-0.743643887037158704752191506114774", 128},
        {"-1.9999999999999999999999999999999999999999999993517064926215637116223876776366", 400},
        {"1.18973149535723176502e+4932", 64},
        {"123456789012345678901234567890", 120},
        {"3.6451995318824746025e-4951", 64},  // the smallest subnormal Extended
    };
    for (const auto& c : cases) {
        const BigFloat x = BigFloat::FromText(c.text, c.bits);
        const std::string text = x.toText();
        const BigFloat back = BigFloat::FromText(text, c.bits);
        EXPECT_TRUE(back == x) << c.text << " -> " << text;
        EXPECT_EQ(std::signbit(back.toExtended()), std::signbit(x.toExtended())) << c.text;
    }
}

TEST(BigFloatTest, TextIsShortAndPlainWhereItCanBe) {
    EXPECT_EQ(BigFloat::FromText("0.1", 64).toText(), "0.1");
    EXPECT_EQ(BigFloat::FromText("-0.743643887037158704752191506114774", 200).toText(),
              "-0.743643887037158704752191506114774");
    EXPECT_EQ(BigFloat::FromText("+2.5E3", 64).toText(), "2500");
    EXPECT_EQ(BigFloat::FromText("0.000125", 64).toText(), "0.000125");
    EXPECT_EQ(BigFloat::FromText("1e-40", 64).toText(), "1e-40");
    EXPECT_EQ(BigFloat::FromText("-1.5e30", 64).toText(), "-1.5e30");
    EXPECT_EQ(BigFloat(64).toText(), "0");
}

TEST(BigFloatTest, TextIsRoundedCorrectly) {
    // Halfway between two 64-bit values: 1 + 2^-64 rounds to even (1), 1 + 3 2^-64 up.
    EXPECT_EQ(
        BigFloat::FromText("1.0000000000000000000542101086242752217003726400434970855712890625", 64)
            .toExtended(),
        1.0L);
    EXPECT_EQ(
        BigFloat::FromText("1.0000000000000000001626303258728256651011179201304912567138671875", 64)
            .toExtended(),
        1.0L + 0x1p-62L);
    EXPECT_EQ(BigFloat::FromText("0.1", 64).toExtended(), 0.1L);
}

TEST(BigFloatTest, RefusesAnythingButAPlainNumber) {
    for (const char* text : {"", " ", "abc", "1e", "1.2.3", "0x10", "inf", "nan", "--1", ".", "1 2",
                             "PI", "1e+", "@1"}) {
        EXPECT_THROW(BigFloat::FromText(text, 64), std::invalid_argument) << text;
    }
    EXPECT_EQ(BigFloat::FromText("  .5  ", 64).toExtended(), 0.5L);
    EXPECT_EQ(BigFloat::FromText("5.", 64).toExtended(), 5.0L);
}

TEST(BigFloatTest, ExtendedConvertsExactly) {
    for (Extended v : {0.1L, -3e-17L, LDBL_MAX, LDBL_TRUE_MIN, -LDBL_MIN, 1.0L / 3}) {
        EXPECT_EQ(BigFloat(v, 64).toExtended(), v);
        EXPECT_EQ(BigFloat(v, 500).toExtended(), v);
    }
}

TEST(BigFloatTest, OffsetIsAddedAtFullPrecision) {
    const BigFloat centre = BigFloat::FromText("-0.75", 400);
    const Extended offset = 1.25e-100L;
    const BigFloat moved = centre.plus(offset);
    EXPECT_EQ(moved.precision(), 400);
    EXPECT_FALSE(moved == centre);
    // Exact: moving back by the same offset restores the centre.
    EXPECT_TRUE(moved.plus(-offset) == centre);
    // At 64 bits the offset is lost, as it is in Extended.
    EXPECT_TRUE(centre.plus(offset, 64) == BigFloat(-0.75L, 64));
}

TEST(BigFloatTest, PrecisionReachesBelowThePixelStep) {
    const struct {
        Extended magnitude, step;
    } cases[] = {{2, 1e-103L}, {0.75L, 1e-20L}, {1e-50L, 1e-60L}, {0, 1e-4000L}, {1e300L, 1e-10L}};
    for (const auto& c : cases) {
        const long bits = CentrePrecision(c.magnitude, c.step);
        EXPECT_GE(bits, 64);
        // The last bit of a number of this magnitude lies at least 32 bits below the step.
        const long top =
            std::max(c.magnitude > 0 ? std::ilogb(c.magnitude) : INT_MIN, std::ilogb(c.step));
        const long lastBit = top - bits + 1;
        EXPECT_LE(lastBit, std::ilogb(c.step) - 32) << double(c.step);
    }
}

}  // namespace
