#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "mainview.h"
#include "numformat.h"

TEST(NumFormat, FixedPattern) {
    const struct {
        Extended value;
        int decimals;
        const char* text;
    } cases[] = {
        {-0.3L, 9, "-0.300000000"},
        {0, 9, "0.000000000"},
        {-0.3L, 15, "-0.300000000000000"},
        {12345.5L, 0, "12346"},        // a tie goes to the even neighbour
        {0.5L, 0, "0"},                // ... also towards zero
        {2.5e-10L, 9, "0.000000000"},  // 2.5e-10 lies just below the tie
        {0.0000000015L, 9, "0.000000002"},
        {-1e-12L, 9, "0.000000000"},  // shows as zero: no minus sign
        {-0.0L, 9, "0.000000000"},
        {-0.0000000006L, 9, "-0.000000001"},
        {123456789012345678.0L, 2, "123456789012345678.00"},
        {1e18L, 9, "1.00E+0018"},  // too long for the fixed pattern
        {std::numeric_limits<Extended>::infinity(), 9, "INF"},
        {-std::numeric_limits<Extended>::infinity(), 9, "-INF"},
        {std::numeric_limits<Extended>::quiet_NaN(), 9, "NAN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << double(c.value);
    }
}

TEST(NumFormat, ScientificPattern) {
    const std::pair<Extended, const char*> cases[] = {
        {4, "4.00E+0000"},           {3, "3.00E+0000"},        {1e20L, "1.00E+0020"},
        {0.00390625L, "3.91E-0003"}, {0, "0.00E+0000"},        {-0.0L, "0.00E+0000"},
        {-2.5e-7L, "-2.50E-0007"},   {9.996L, "1.00E+0001"},  // rounding carries into the exponent
        {1.125L, "1.12E+0000"},                               // exact tie: to even
        {1.135L, "1.13E+0000"},  // 1.135 lies just below the tie in binary
        {1e4000L, "1.00E+4000"},     {1e-4000L, "1.00E-4000"},
    };
    for (auto [value, text] : cases) {
        EXPECT_EQ(FormatScientific(value), text) << double(value);
    }
}

TEST(NumFormat, DefaultCaptionAndPointWhateverTheLocale) {
    ViewState view;
    view.FormCreate();
    const std::string expected =
        "centrum is (-0.300000000 , 0.000000000i)   size is (4.00E+0000  ,  3.00E+0000i)";
    EXPECT_EQ(RegionCaption(view), expected);
    // The formatter never asks the C library's locale.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
        EXPECT_EQ(RegionCaption(view), expected);
        std::setlocale(LC_NUMERIC, "C");
    }
}
