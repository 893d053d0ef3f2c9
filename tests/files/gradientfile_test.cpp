// Gradient files: GIMP's own gradients and palettes, GIMP's blending rules one by one, and
// malformed files refused with their name, line and reason.

#include "gradientfile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gradient.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGimpGradients = "/usr/share/gimp/2.0/gradients";
const fs::path kGimpPalettes = "/usr/share/gimp/2.0/palettes";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With the error code overload a missing folder throws nothing and gives an empty list, which the
// callers take as a reason to skip. The extension is compared exactly, dot and case included, and
// the order of the files is the directory's own.
std::vector<fs::path> FilesIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == extension) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Looks at each file in two ways: GgrColourAt applies the blending rules straight to the parsed
// segments, and the stops made from the same file must give nearly the same colours through
// GradientCycle.
TEST(GradientFile, GimpsOwnGradientsBecomeStopsThatFollowGimpsColours) {
    const auto files = FilesIn(kGimpGradients, ".ggr");
    if (files.empty()) {
        GTEST_SKIP() << "GIMP's gradients (gimp-data) are not installed";
    }
    for (const fs::path& file : files) {
        const std::string text = ReadAll(file);
        std::vector<GgrSegment> segments;
        ASSERT_NO_THROW(segments = ParseGgrSegments(text, file.string())) << file;
        const Gradient gradient = ReadGradientFile(file.string());
        ASSERT_FALSE(gradient.stops.empty()) << file;
        EXPECT_EQ(gradient.name.empty(), false);
        // Equal neighbours are allowed: a sharp edge takes two stops at one position.
        for (std::size_t k = 1; k < gradient.stops.size(); ++k) {
            ASSERT_LE(gradient.stops[k - 1].position, gradient.stops[k].position) << file;
        }
        const GradientCycle cycle(gradient);
        // The samples are the midpoints of 997 equal parts, so neither end of the gradient is
        // sampled.
        for (int k = 0; k < 997; ++k) {
            const double u = (k + 0.5) / 997;
            // Away from the sharp edges at segment ends and steps, which the stops keep but a
            // sampled position may fall on either side of.
            bool nearEdge = false;
            for (const GgrSegment& seg : segments) {
                // Samples lie about 0.001 apart, so a band of 0.002 to each side leaves out
                // roughly four around an edge. The middle counts as an edge for a step alone,
                // since the other blendings pass through it without a jump.
                nearEdge |= std::fabs(u - seg.left) < 2e-3 || std::fabs(u - seg.right) < 2e-3 ||
                            (seg.blending == GgrBlending::Step && std::fabs(u - seg.middle) < 2e-3);
            }
            if (nearEdge) {
                continue;
            }
            const auto want = GgrColourAt(segments, u);
            const Colour got = RoundedColour(cycle.at(u));
            const unsigned channels[3] = {RedOf(got), GreenOf(got), BlueOf(got)};
            for (int c = 0; c < 3; ++c) {
                // Both sides are on the scale of 0 to 255. The tolerance of 3 leaves room for
                // rounding and for stops that approximate a curved blend.
                ASSERT_NEAR(channels[c], want[c] * 255, 3.0) << file << " at " << u;
            }
        }
    }
}

TEST(GradientFile, GimpsOwnPalettesBecomeEquallySpacedStops) {
    const auto files = FilesIn(kGimpPalettes, ".gpl");
    if (files.empty()) {
        GTEST_SKIP() << "GIMP's palettes (gimp-data) are not installed";
    }
    // The expected colours are gathered by a second, simpler reader here, so that the gradient
    // reader is not checked against itself.
    for (const fs::path& file : files) {
        // A colour line starts with three whole numbers; every other line is a header or comment.
        std::istringstream lines(ReadAll(file));
        std::vector<Colour> colours;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            int red = 0, green = 0, blue = 0;
            // A header such as "Columns: 4" starts with a letter and is passed over; the digit
            // test also keeps out signs, which >> alone would accept.
            const std::size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos &&
                std::isdigit(static_cast<unsigned char>(line[first])) &&
                words >> red >> green >> blue) {
                colours.push_back(MakeColour(red, green, blue));
            }
        }
        Gradient gradient;
        ASSERT_NO_THROW(gradient = ReadGradientFile(file.string())) << file;
        ASSERT_EQ(gradient.stops.size(), colours.size()) << file;
        for (std::size_t k = 0; k < colours.size(); ++k) {
            EXPECT_EQ(gradient.stops[k].colour, colours[k]) << file << " " << k;
            // Stop k of n sits at k / n: four colours give 0, 0.25, 0.5 and 0.75, with nothing at
            // 1.
            EXPECT_DOUBLE_EQ(gradient.stops[k].position, double(k) / colours.size());
        }
    }
}

// Builds a file of one segment: three positions, two colours of four values each, then the
// blending and the colour model, 13 numbers in all, or 15 when two kinds of end colours follow.
// std::to_string writes six decimals, enough for the middles used here.
std::string Segment(const std::string& blendingAndModel, double middle = 0.5) {
    // Red at the left end, blue at the right.
    return "GIMP Gradient\nName: One\n1\n0.000000 " + std::to_string(middle) +
           " 1.000000 1 0 0 1 0 0 1 1 " + blendingAndModel + "\n";
}

TEST(GradientFile, BlendingFunctionsAndColourModelsAsGimpComputesThem) {
    // kinds is the tail of the segment line, blending before colour model; pos is the place asked
    // for and rgb the colour due there, on a scale of 0 to 1.
    struct Case {
        std::string kinds;
        double middle, pos;
        std::array<double, 3> rgb;
    };
    const double r = std::sqrt(0.75);
    // The colour runs from red to blue, so in the RGB cases blue is the blending factor and red is
    // 1 minus it. Linear with middle 0.25 at 0.625: 0.5 + 0.5 * (0.625 - 0.25) / 0.75 = 0.75.
    // Curved with middle 0.25: the exponent is ln 0.5 / ln 0.25 = 0.5, so position 0.5 gives
    // sqrt(0.5).
    const Case cases[] = {
        {"0 0", 0.25, 0.25, {0.5, 0, 0.5}},                           // linear: the middle is half
        {"0 0", 0.25, 0.625, {0.25, 0, 0.75}},                        // linear beyond the middle
        {"1 0", 0.25, 0.5, {1 - std::sqrt(0.5), 0, std::sqrt(0.5)}},  // curved: pos^(ln .5/ln m)
        {"2 0", 0.5, 0.25, {1 - (std::sin(-M_PI / 4) + 1) / 2, 0, (std::sin(-M_PI / 4) + 1) / 2}},
        {"3 0", 0.5, 0.5, {1 - r, 0, r}},  // sphere increasing: sqrt(1 - (x - 1)^2)
        {"4 0", 0.5, 0.5, {r, 0, 1 - r}},  // sphere decreasing: 1 - sqrt(1 - x^2)
        {"5 0", 0.5, 0.49, {1, 0, 0}},     // step: the left colour before the middle
        {"5 0", 0.5, 0.5, {0, 0, 1}},      // and the right one from it
        {"0 1", 0.5, 0.5, {0, 1, 0}},      // HSV counter-clockwise: red, green, blue
        {"0 2", 0.5, 0.5, {1, 0, 1}},      // HSV clockwise: red, magenta, blue
        {"0 1 0 0", 0.5, 0.5, {0, 1, 0}},  // with the kinds of end colours
    };
    for (const Case& c : cases) {
        const auto segments = ParseGgrSegments(Segment(c.kinds, c.middle), "one.ggr");
        const auto rgb = GgrColourAt(segments, c.pos);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rgb[k], c.rgb[k], 1e-12) << c.kinds << " at " << c.pos;
        }
    }
    // The same step seen through stops: the edge stays sharp, and the position of the edge itself
    // already has the right-hand colour.
    const Gradient step = ParseGradientText(Segment("5 0"), "step.ggr");
    EXPECT_EQ(step.name, "One");
    const GradientCycle cycle(step);
    EXPECT_EQ(RoundedColour(cycle.at(0.49)), MakeColour(255, 0, 0));
    EXPECT_EQ(RoundedColour(cycle.at(0.5)), MakeColour(0, 0, 255));
}

TEST(GradientFile, MalformedFilesAreRefusedWithNameLineAndReason) {
    // A valid segment, so that the cases built with it fail for their header or for the surplus
    // line alone.
    const std::string ok = "0.0 0.5 1.0 0 0 0 1 1 1 1 1 0 0";
    struct Case {
        std::string text;
        std::string message;  // after `The gradient file "bad"`
    };
    const Case cases[] = {
        {"", ", line 1: expected \"GIMP Gradient\" or \"GIMP Palette\""},
        {"GIMP Gradiant\n1\n" + ok, ", line 1: expected \"GIMP Gradient\" or \"GIMP Palette\""},
        {"GIMP Gradient\nName: x\n", ", line 2: the file ends before the segment count"},
        {"GIMP Gradient\nName: x\ntwo\n",
         ", line 3: expected the number of segments, from 1 to 10000"},
        {"GIMP Gradient\n0\n", ", line 2: expected the number of segments, from 1 to 10000"},
        {"GIMP Gradient\n2\n0.0 0.25 0.5 0 0 0 1 1 1 1 1 0 0\n",
         ", line 3: the file ends after 1 of 2 segments"},
        {"GIMP Gradient\n1\n0.0 0.5 1.0 0 0 0 1 1 1 1 1 0\n",
         ", line 3: expected a segment of 13 or 15 numbers"},
        {"GIMP Gradient\n1\n0.0 0.5 1.0 0 0 0 1 1 1 x 1 0 0\n",
         ", line 3: expected a segment of 13 or 15 numbers"},
        {"GIMP Gradient\n1\n0.0 0.7 0.6 0 0 0 1 1 1 1 1 0 0\n",
         ", line 3: the segment's positions are not in order from 0 to 1"},
        {"GIMP Gradient\n1\n0.1 0.5 1.0 0 0 0 1 1 1 1 1 0 0\n",
         ", line 3: the first segment does not start at 0"},
        {"GIMP Gradient\n2\n0.0 0.2 0.4 0 0 0 1 1 1 1 1 0 0\n0.5 0.7 1.0 0 0 0 1 1 1 1 1 0 0\n",
         ", line 4: the segment does not start where the one before it ends"},
        {"GIMP Gradient\n1\n0.0 0.2 0.9 0 0 0 1 1 1 1 1 0 0\n",
         ", line 3: the last segment does not end at 1"},
        {"GIMP Gradient\n1\n0.0 0.5 1.0 0 0 2 1 1 1 1 1 0 0\n",
         ", line 3: a colour value lies outside 0 to 1"},
        {"GIMP Gradient\n1\n0.0 0.5 1.0 0 0 0 1 1 1 1 1 6 0\n",
         ", line 3: unknown blending function"},
        {"GIMP Gradient\n1\n0.0 0.5 1.0 0 0 0 1 1 1 1 1 0 3\n", ", line 3: unknown colour model"},
        {"GIMP Gradient\n1\n" + ok + "\n\n" + ok + "\n", ", line 5: more lines than segments"},
        {"GIMP Palette\nName: p\n#\n", ": the palette holds no colours"},
        {"GIMP Palette\n1 2 3 one\n1 2\n",
         ", line 3: expected a colour as three whole numbers from 0 to 255"},
        {"GIMP Palette\n1 2 256\n",
         ", line 2: expected a colour as three whole numbers from 0 to 255"},
        {"GIMP Palette\n1 -2 3\n",
         ", line 2: expected a colour as three whole numbers from 0 to 255"},
        // Bounded so that every location that carries a gradient reads back.
        {"GIMP Palette\n" +
             [] {
                 std::string colours;
                 // Runs one past the limit, giving 4097 colours; k % 256 keeps each value valid,
                 // so the count is what gets refused.
                 for (std::size_t k = 0; k <= kMaxGradientStops; ++k) {
                     colours += std::to_string(k % 256) + " 0 0\n";
                 }
                 return colours;
             }(),
         ": it makes more than 4096 colour stops"},
        {"GIMP Palette\nName: " + std::string(kMaxGradientNameBytes + 1, 'n') + "\n1 2 3\n",
         ": its name is longer than 256 bytes"},
    };
    for (const Case& c : cases) {
        try {
            ParseGradientText(c.text, "bad");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const GradientFileError& error) {
            EXPECT_EQ(std::string(error.what()), "The gradient file \"bad\"" + c.message);
        }
    }
    TempDir dir;
    const std::string missing = dir.file("none.ggr");
    try {
        ReadGradientFile(missing);
        ADD_FAILURE();
    } catch (const GradientFileError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
}

}  // namespace
