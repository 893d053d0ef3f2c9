/*
 * Checks the text form of a place: what WriteLocation writes, ReadLocation must turn back into the
 * same bits, and malformed text must be refused with its line and reason. Many cases start from
 * kGood, a valid text of eight lines, in which GoodWith swaps one line, so the expected line
 * numbers follow from its layout. Further tests cover numbers too small for Extended, which travel
 * as texts beside their nearest value, the bounds on a location's size, and reading from files.
 * The colour settings come last; their keys are added after those of kGood.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "bigfloat.h"
#include "gradient.h"
#include "location.h"
#include "temp_dir.h"

namespace {

// The order of the keys gives the line numbers used throughout: the header is 1, center-x 2,
// center-y 3, width-x 4, height-y 5, iterations 6, limit 7 and shift 8.
const std::string kGood =
    "[Fravelo location]\n"
    "center-x = -0.743643887037151000000\n"
    "center-y = 0.131825904205330000000\n"
    "width-x = 1e-09\n"
    "height-y = 7.5e-10\n"
    "iterations = 5000\n"
    "limit = 1e+20\n"
    "shift = 0\n";

// kGood with one line replaced (1-based; 0 keeps it as it is).
std::string GoodWith(int line, const std::string& replacement) {
    std::string text;
    std::size_t start = 0;
    for (int n = 1; start < kGood.size(); ++n) {
        // kGood ends with a line end, so find succeeds on each pass and start moves on. The
        // replacement brings its own line end; an empty one takes the line out and moves the later
        // lines up.
        const std::size_t end = kGood.find('\n', start) + 1;
        text += n == line ? replacement : kGood.substr(start, end - start);
        start = end;
    }
    return text;
}

ViewPlace RoundTrip(const ViewPlace& place) {
    return ReadLocation(WriteLocation(place));
}

// Puts one value into each extended field, with centrumY negated so that a single call tries both
// signs. maxIterations and shift get fixed values because they are whole numbers.
ViewPlace WithAll(Extended value) {
    ViewPlace place;
    place.centrumX = value;
    place.centrumY = -value;
    place.widthX = value;
    place.heightY = value;
    place.limit = value;
    place.maxIterations = 1;
    place.shift = 0;
    return place;
}

}  // namespace

TEST(Location, ReadsTheDocumentedExample) {
    const ViewPlace place = ReadLocation(kGood);
    EXPECT_EQ(place.centrumX, -0.743643887037151L);
    EXPECT_EQ(place.centrumY, 0.13182590420533L);
    EXPECT_EQ(place.widthX, 1e-9L);
    EXPECT_EQ(place.heightY, 7.5e-10L);
    EXPECT_EQ(place.maxIterations, 5000);
    EXPECT_EQ(place.limit, 1e20L);
    EXPECT_EQ(place.shift, 0);
}

// An x87 extended value has 64 significant bits, and 1 + 64 * log10(2) is about 20.3, so 21 digits
// are the fewest that bring every value back. That is also why 1e-09 is written as
// 9.99999999999999999981e-10: the digits show the nearest binary value.
TEST(Location, WritesEveryKeyWith21SignificantDigits) {
    ViewPlace place;
    place.centrumX = -0.3L;
    place.centrumY = 0;
    place.widthX = 4;
    place.heightY = 1 / 3.0L;
    place.maxIterations = 200;
    place.limit = 1e20L;
    EXPECT_EQ(WriteLocation(place),
              "[Fravelo location]\n"
              "center-x = -0.300000000000000000011\n"
              "center-y = 0\n"
              "width-x = 4\n"
              "height-y = 0.333333333333333333342\n"
              "iterations = 200\n"
              "limit = 100000000000000000000\n"
              "shift = 0\n");
    // The example of the program's documentation, as the reader takes it and the writer gives it.
    EXPECT_EQ(WriteLocation(ReadLocation(kGood)),
              "[Fravelo location]\n"
              "center-x = -0.743643887037151000009\n"
              "center-y = 0.131825904205329999994\n"
              "width-x = 9.99999999999999999981e-10\n"
              "height-y = 7.50000000000000000011e-10\n"
              "iterations = 5000\n"
              "limit = 100000000000000000000\n"
              "shift = 0\n");
    place.shift = -2147483647 - 1;
    place.maxIterations = 2147483647;
    EXPECT_TRUE(SamePlace(RoundTrip(place), place));
}

TEST(Location, AwkwardValuesComeBackBitForBit) {
    using Limits = std::numeric_limits<Extended>;
    // The edges of the format: both zeros, the largest and smallest normal numbers, subnormals,
    // and the neighbours of 1, where the spacing changes.
    const Extended values[] = {0.0L,
                               -0.0L,
                               0.1L,
                               -0.3L,
                               1e-4000L,
                               Limits::max(),
                               -Limits::max(),
                               Limits::min(),
                               Limits::denorm_min(),
                               std::nextafter(Limits::min(), 0.0L),
                               std::nextafter(1.0L, 2.0L),
                               std::nextafter(1.0L, 0.0L),
                               1e4931L,
                               9.999999999999999999999e-5L};
    for (const Extended value : values) {
        const ViewPlace place = WithAll(value);
        EXPECT_TRUE(SamePlace(RoundTrip(place), place)) << WriteLocation(place);
    }

    // Random bit patterns over the whole exponent range, normal and subnormal.
    std::mt19937_64 random(12);
    // The fixed seed gives the same 3000 values on each run. Two in three get a random exponent,
    // and every third gets exponent 0, which makes it subnormal.
    for (int i = 0; i < 3000; ++i) {
        // The integer bit is set exactly when the exponent is not 0, as arithmetic leaves it.
        const std::uint64_t significand = i % 3 ? random() | 1ull << 63 : random() & ~(1ull << 63);
        // random() % 0x7FFF yields at most 0x7FFE, which keeps out the exponent of infinities and
        // NaNs; 0x8000 is the sign bit.
        const std::uint16_t signAndExponent =
            std::uint16_t(i % 3 ? random() % 0x7FFF : 0) | std::uint16_t(random() & 0x8000);
        // Where Extended is larger than the 10 bytes it uses, the zeroes fill the padding. The two
        // copies rely on the little-endian x87 layout, significand first.
        unsigned char bytes[sizeof(Extended)] = {};
        std::memcpy(bytes, &significand, 8);
        std::memcpy(bytes + 8, &signAndExponent, 2);
        Extended value;
        std::memcpy(&value, bytes, sizeof value);
        ASSERT_TRUE(std::isfinite(value));
        const ViewPlace place = WithAll(value);
        ASSERT_TRUE(SamePlace(RoundTrip(place), place)) << WriteLocation(place);
    }
}

TEST(Location, AcceptsCommentsBlanksSpacingCrlfAndAByteOrderMark) {
    // substr(19) cuts off the header's 18 characters and its line end, so that a differently
    // spaced header can stand in their place. In the last text 05000 has to be read as decimal.
    const std::string texts[] = {
        "\xEF\xBB\xBF" + kGood, "# saved by hand\n\n  [Fravelo location]  \r\n" + kGood.substr(19),
        "[Fravelo location]\r\ncenter-x=-0.743643887037151\r\n\t# note\r\n"
        "center-y\t=  0.13182590420533  \r\nshift = +0\nlimit =1e20\niterations= 05000\n"
        "height-y = 7.5E-10\nwidth-x = .000000001",  // any order, no final line end
    };
    for (const auto& text : texts) {
        try {
            EXPECT_TRUE(SamePlace(ReadLocation(text), ReadLocation(kGood))) << text;
        } catch (const LocationError& error) {
            ADD_FAILURE() << error.what() << "\n" << text;
        }
    }
}

TEST(Location, RefusesEverythingElseNamingTheLine) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Line 1: expected the header \"[Fravelo location]\""},
        {"\n# only a comment\n", "Line 2: expected the header \"[Fravelo location]\""},
        {"center-x = 1\n" + kGood, "Line 1: expected the header \"[Fravelo location]\""},
        {"[fravelo location]\n", "Line 1: expected the header \"[Fravelo location]\""},
        {GoodWith(4, "widthx = 1e-09\n"), "Line 4: unknown key \"widthx\""},
        {GoodWith(4, "Width-X = 1e-09\n"), "Line 4: unknown key \"Width-X\""},
        {GoodWith(4, "[Fravelo location]\n"), "Line 4: expected \"key = value\""},
        {GoodWith(4, "width-x 1e-09\n"), "Line 4: expected \"key = value\""},
        {GoodWith(4, "= 1e-09\n"), "Line 4: unknown key \"\""},
        {GoodWith(4, "center-x = 1\n"), "Line 4: \"center-x\" is given twice"},
        {kGood + "shift = 0\n", "Line 9: \"shift\" is given twice"},
        {GoodWith(7, ""), "Line 7: the location ends without \"limit\""},
        {GoodWith(8, "# shift = 0\n"), "Line 8: the location ends without \"shift\""},
        {"[Fravelo location]", "Line 1: the location ends without \"center-x\""},
    };
    for (const auto& c : cases) {
        try {
            ReadLocation(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const LocationError& error) {
            EXPECT_EQ(error.what(), c.message) << c.text;
        }
    }
}

// Malformed numbers and numbers beyond the range get different messages. The largest extended
// value is about 1.19e4932, so 1e5000 is a number but out of range. A whole number has to be
// written as digits with at most one sign: 5e3 is refused although it equals 5000.
TEST(Location, RefusesValuesThatAreNotPlainFiniteNumbers) {
    const std::string notANumber = "Line 2: the value of \"center-x\" is not a number";
    const std::string notWhole =
        "Line 6: the value of \"iterations\" is not a whole number from -2147483648 to "
        "2147483647";
    const struct {
        int line;
        std::string value;
        std::string message;
    } cases[] = {
        {2, "", notANumber},
        {2, "abc", notANumber},
        {2, "1/3", notANumber},
        {2, "PI", notANumber},
        {2, "inf", notANumber},
        {2, "-nan", notANumber},
        {2, ".", notANumber},
        {2, "E5", notANumber},
        {2, "-", notANumber},
        {2, "1,5", notANumber},
        {2, "1 2", notANumber},
        {2, "0x10", notANumber},
        {2, "1e5000", "Line 2: the value of \"center-x\" is out of range"},
        {2, "-1e5000", "Line 2: the value of \"center-x\" is out of range"},
        {7, "1e99999999999999999999", "Line 7: the value of \"limit\" is out of range"},
        {6, "5000.0", notWhole},
        {6, "5e3", notWhole},
        {6, "2147483648", notWhole},
        {6, "-2147483649", notWhole},
        {6, "+-5", notWhole},
        {6, "", notWhole},
        {8, "1.5",
         "Line 8: the value of \"shift\" is not a whole number from -2147483648 to "
         "2147483647"},
    };
    for (const auto& c : cases) {
        const char* const keys[] = {"",         "",           "center-x", "center-y", "width-x",
                                    "height-y", "iterations", "limit",    "shift"};
        const std::string name = keys[c.line];
        const std::string text = GoodWith(c.line, name + " = " + c.value + "\n");
        try {
            ReadLocation(text);
            ADD_FAILURE() << "read: " << c.value;
        } catch (const LocationError& error) {
            EXPECT_EQ(error.what(), c.message) << c.value;
            EXPECT_EQ(error.line(), c.line);
        }
    }
    // The extremes of the whole numbers are taken.
    EXPECT_EQ(ReadLocation(GoodWith(6, "iterations = -2147483648\n")).maxIterations,
              -2147483647 - 1);
}

// A place may hold an exact text beside an extended field; the field then keeps the nearest
// extended value, which is 0 for 1e-10000. An empty text says that the field stands by itself.
TEST(Location, ExtentsBelowExtendedsRangeTravelAsExactTexts) {
    ViewPlace place = ReadLocation(kGood);
    place.exactCentreX = "-1.99999999999999999999999999999999999999999";
    place.exactCentreY = "";
    // The nines of exactCentreX go beyond what 64 bits can tell from 2, so its nearest extended
    // value is -2; text and value have to agree for the round trip.
    place.centrumX = -2;
    place.centrumY = 0;
    place.exactWidthX = "1e-10000";
    place.exactHeightY = "5.625e-10001";
    place.widthX = 0;
    place.heightY = 0;
    const std::string text = WriteLocation(place);
    EXPECT_NE(text.find("width-x = 1e-10000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("height-y = 5.625e-10001\n"), std::string::npos) << text;
    EXPECT_TRUE(SamePlace(ReadLocation(text), place));

    // Read: a number below extended's normal range, as its shortest text at 64 bits; every
    // other number, and a subnormal extended value written with 21 digits, as it always was.
    const struct {
        // value is the text read, exact the text kept for it and nearest the extended value beside
        // it. The smallest normal value is about 3.36e-4932, so 1e-4931 needs no text and 1e-4940
        // does. 0.000001e-99994 is 1e-6 * 1e-99994 and comes back as 1e-100000.
        std::string value;
        std::string exact;
        Extended nearest;
    } cases[] = {
        {"1e-10000", "1e-10000", 0},
        {"-2.50000e-6000", "-2.5e-6000", -0.0L},
        {"0.000001e-99994", "1e-100000", 0},
        {"1e-4940", "1e-4940", 1e-4940L},
        {"1e-4931", "", 1e-4931L},
        {"3.64519953188247460253e-4951", "", LDBL_TRUE_MIN},
        {"0", "", 0},
        {"1e-09", "", 1e-9L},
    };
    for (const auto& c : cases) {
        const ViewPlace read = ReadLocation(GoodWith(4, "width-x = " + c.value + "\n"));
        EXPECT_EQ(read.exactWidthX, c.exact) << c.value;
        // SameBits tells -0.0 from 0, which == would not; a negative extent too small for Extended
        // keeps its sign that way.
        EXPECT_TRUE(SameBits(read.widthX, c.nearest)) << c.value;
        EXPECT_EQ(read.exactHeightY, "") << c.value;
    }
    // A subnormal extent that the text and its 64-bit value round to differently: the value
    // that is kept is the exact text's, so what is written reads back to the same place.
    const ViewPlace odd =
        ReadLocation(GoodWith(5, "height-y = 0.66666666666666666666666666662e-4932\n"));
    EXPECT_EQ(odd.exactHeightY, "6.666666666666666667e-4933");
    EXPECT_TRUE(SamePlace(ReadLocation(WriteLocation(odd)), odd));
    // Narrower than 2^-400000 (about 1e-120412), or below even MPFR's range.
    for (const char* value : {"1e-120413", "-1e-200000", "1e-99999999999999"}) {
        try {
            ReadLocation(GoodWith(5, std::string("height-y = ") + value + "\n"));
            ADD_FAILURE() << value;
        } catch (const LocationError& error) {
            EXPECT_STREQ(error.what(), "Line 5: the value of \"height-y\" is out of range");
        }
    }
}

// The exact centre of the deepest view the program can hold: a magnitude near the largest
// extended value, exact down to 32 bits below the pixel step of the narrowest extent on a
// picture of 2^32 pixels across.
std::string DeepestCentre(int sign) {
    // From the top bit of LDBL_MAX, near 2^16384, down to about 2^-400032 makes some 416000 bits,
    // or a little over 125000 decimal digits, which the size check in the test below asks for.
    const long bits = CentrePrecisionBelow(LDBL_MAX, kNarrowestExtentExponent - 32);
    BigFloat centre(sign * LDBL_MAX, bits);
    // Moves the value by its last bit, so that the text needs the full precision; LDBL_MAX by
    // itself has just 64 significant bits.
    mpfr_nextbelow(centre.get());
    return centre.toText();
}

// The narrowest extent's longest text: 20 or 21 digits with the longest exponent.
std::string NarrowestExtent() {
    // Starts at -1 so that the sign is part of the length. The scaling by a power of two is exact
    // at 64 bits.
    BigFloat extent(-1.0L, 64);
    mpfr_mul_2si(extent.get(), extent.get(), kNarrowestExtentExponent, MPFR_RNDN);
    for (int k = 0; k < 1000; ++k) {
        // For a negative number the next one below is larger in magnitude, so the steps lead away
        // from the narrowest extent and not past it.
        mpfr_nextbelow(extent.get());
        // A sign, 21 digits, a point and the 8 characters of e-120412 make 31. If no such text
        // turns up within 1000 steps the last one is returned, and the caller accepts 30
        // characters, for 20 digits.
        if (extent.toText().size() >= 1 + 21 + 1 + 8) {
            break;
        }
    }
    return extent.toText();
}

TEST(Location, TheDeepestViewsLocationReadsBackWithinTheLongestBytes) {
    // Of the values set here just limit keeps -LDBL_TRUE_MIN, whose sign and four-digit exponent
    // make it long; the other fields are replaced below.
    ViewPlace place = WithAll(-LDBL_TRUE_MIN);
    place.exactWidthX = NarrowestExtent();
    place.exactHeightY = NarrowestExtent();
    place.widthX = -0.0L;
    place.heightY = -0.0L;
    ASSERT_GE(place.exactWidthX.size(), std::string("-1.2345678901234567890e-120412").size());
    place.maxIterations = INT32_MIN;
    place.shift = INT32_MIN;
    place.exactCentreX = DeepestCentre(-1);
    place.exactCentreY = DeepestCentre(1);
    place.centrumX = -LDBL_MAX;
    place.centrumY = LDBL_MAX;
    // The colours at their longest too: the largest gradient, the longest name and numbers.
    ColourSettings& colours = place.colours;
    colours.colouring = Colouring::Smooth;
    colours.gradient.name = std::string(kMaxGradientNameBytes, 'g');
    colours.gradient.stops.assign(kMaxGradientStops, GradientStop{DBL_MIN, 0x123456});
    colours.cycle = DBL_MIN;
    colours.offset = -DBL_MIN;
    colours.distanceShading = true;
    colours.relief = true;
    colours.samples = 4;
    ASSERT_GT(place.exactCentreX.size(), 125000u);
    const std::string text = WriteLocation(place);
    EXPECT_LE(text.size(), LongestLocationBytes());
    // The bound may exceed this text by less than 40 bytes. Together with the check above, this
    // ties the bound to what the writer produces: a new or longer key needs a new bound.
    EXPECT_GT(text.size(), LongestLocationBytes() - 40) << "the bound is tight";
    EXPECT_TRUE(SamePlace(ReadLocation(text), place));
}

TEST(Location, RefusesTextsOverTwiceTheLongestItWrites) {
    EXPECT_EQ(MaxLocationBytes(), 2 * LongestLocationBytes());
    std::string text = kGood;
    // Line ends are allowed as filler, so the text is valid at exactly the bound, and one byte
    // more is refused for its size alone.
    text.resize(MaxLocationBytes(), '\n');
    EXPECT_NO_THROW(ReadLocation(text));
    text += '\n';
    try {
        ReadLocation(text);
        ADD_FAILURE();
    } catch (const LocationError& error) {
        EXPECT_EQ(error.what(),
                  "The location is larger than " + std::to_string(MaxLocationBytes()) + " bytes");
    }
}

TEST(LocationFile, ReadsAFileAndNamesTheFileAndReasonOtherwise) {
    TempDir dir;
    const std::string file = dir.file("spot.txt");
    std::ofstream(file) << kGood;
    EXPECT_TRUE(SamePlace(ReadLocationFile(file), ReadLocation(kGood)));

    auto message = [](const std::string& path) {
        try {
            ReadLocationFile(path);
        } catch (const LocationError& error) {
            return std::string(error.what());
        }
        return std::string("read");
    };
    EXPECT_EQ(message(dir.file("missing")),
              "Cannot open \"" + dir.file("missing") + "\": No such file or directory");
    EXPECT_EQ(message(dir.path.string()),
              "Cannot read \"" + dir.path.string() + "\": Is a directory");

    // A FIFO nobody writes to reads as empty at once, and a device that never ends stops at the
    // bound.
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally waits for a writer, so a reader that did so would hang
    // this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(message(fifo), "Line 1: expected the header \"[Fravelo location]\"");
    EXPECT_EQ(message("/dev/zero"),
              "The location is larger than " + std::to_string(MaxLocationBytes()) + " bytes");
}

TEST(LocationColours, AnOldLocationReadsAsBandsAndBandsWriteNoColourKeys) {
    const ViewPlace place = ReadLocation(kGood);
    EXPECT_EQ(place.colours, ColourSettings{});
    EXPECT_TRUE(place.colours.plainBands());
    EXPECT_EQ(WriteLocation(place).find("colouring"), std::string::npos);
}

TEST(LocationColours, ARoundTripKeepsEverySetting) {
    Gradient file;  // as a gradient file gives it: stops of its own, also at 1, and a step
    file.name = "Wood 1 (GIMP)";
    file.stops = {{0, MakeColour(255, 178, 102)},  {0.252087, MakeColour(240, 160, 80)},
                  {0.555927, MakeColour(1, 2, 3)}, {0.555927, MakeColour(0, 0, 0)},
                  {1.0 / 3, MakeColour(7, 8, 9)},  {1, MakeColour(0, 0, 0)}};
    // The stop at 1.0 / 3 is listed after those at 0.555927, and stops have to be in order of
    // position to be read back.
    std::sort(file.stops.begin(), file.stops.end(),
              [](const auto& a, const auto& b) { return a.position < b.position; });
    Gradient renamedFire = *BuiltInGradient("fire");
    renamedFire.stops.pop_back();  // a name of a built-in with other stops
    for (const Gradient& gradient : {Gradient{}, *BuiltInGradient("classic"), file, renamedFire}) {
        ViewPlace place = WithAll(0.1L);
        place.colours.colouring = Colouring::Smooth;
        place.colours.gradient = gradient;
        place.colours.cycle = 0.1;
        place.colours.offset = -2.0 / 3;
        // Counts through both flags by its two bits, 1 for distanceShading and 2 for relief, while
        // samples runs over 1 to 4.
        for (int shading = 0; shading < 4; ++shading) {
            place.colours.distanceShading = shading & 1;
            place.colours.relief = shading & 2;
            place.colours.samples = 1 + shading;
            const ViewPlace back = RoundTrip(place);
            EXPECT_TRUE(SamePlace(back, place)) << WriteLocation(place);
            // renamedFire shares its name with a built-in gradient, so both the name and its own
            // stops have to survive.
            EXPECT_EQ(back.colours.gradient.name, gradient.name);
        }
    }
    // Bands with a setting of their own write the keys too.
    ViewPlace sampled = WithAll(2);
    sampled.colours.samples = 3;
    EXPECT_TRUE(SamePlace(RoundTrip(sampled), sampled));
    EXPECT_NE(WriteLocation(sampled).find("colouring = bands\n"), std::string::npos);
}

TEST(LocationColours, RefusesBadColourValuesNamingTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"colouring = smoothly",
         "Line 9: the value of \"colouring\" is not \"bands\" or \"smooth\""},
        {"gradient = nosuch", "Line 9: unknown gradient \"nosuch\""},
        {"gradient-stops = 0 #ff00",
         "Line 9: the value of \"gradient-stops\" is not a list of stops \"position #rrggbb\" in "
         "order from 0 to 1"},
        {"gradient-stops = 0.5 #ff0000, 0.25 #000000",
         "Line 9: the value of \"gradient-stops\" is not a list of stops \"position #rrggbb\" in "
         "order from 0 to 1"},
        {"gradient-stops = 1.5 #ff0000",
         "Line 9: the value of \"gradient-stops\" is not a list of stops \"position #rrggbb\" in "
         "order from 0 to 1"},
        {"cycle = 0", "Line 9: the value of \"cycle\" is not above 0"},
        {"cycle = inf", "Line 9: the value of \"cycle\" is not a number"},
        {"offset = x", "Line 9: the value of \"offset\" is not a number"},
        {"shading = relief,distance",
         "Line 9: the value of \"shading\" is not \"none\", \"distance\", \"relief\" or "
         "\"distance,relief\""},
        {"samples = 5", "Line 9: the value of \"samples\" is not a whole number from 1 to 4"},
        {"samples = 2\nsamples = 2", "Line 10: \"samples\" is given twice"},
    };
    for (const auto& [line, message] : cases) {
        try {
            ReadLocation(kGood + line + "\n");
            ADD_FAILURE() << line;
        } catch (const LocationError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    const ViewPlace stops = ReadLocation(kGood + "gradient-stops = 0 #FF0000, 0.5 #00ff80\n");
    ASSERT_EQ(stops.colours.gradient.stops.size(), 2u);
    // Hex digits are taken in either case, and 0x80 is 128.
    EXPECT_EQ(stops.colours.gradient.stops[1].colour, MakeColour(0, 255, 128));
}
