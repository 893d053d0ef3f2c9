// What the program makes of bad input, run end to end through the command line: every entry ends
// in a clear message or a sound value, and no file is lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bmp_reader.h"
#include "reference_picture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

// The whole line with its line break. The sizes test compares it as the start of the error output.
const std::string kRefused = "Unable to create bitmap,try smaller size\n";

// Puts the program's path in front, so callers list only the options. The vector is taken by value
// because it is changed here. Each element is one argument, so formulas with spaces or brackets
// need no shell quoting.
ProcessResult fravelo(std::vector<std::string> args) {
    args.insert(args.begin(), FRAVELO_BINARY);
    return RunProcess(args);
}

// Gives an empty string when n is 0 or less.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

}  // namespace

// In this table exit code 2 goes with a formula that cannot be read, 1 with one that fails while
// it is calculated, and 0 with a value. Output goes to one stream only: the value to stdout or the
// message to stderr.
TEST(BadInput, Formulas) {
    struct Case {
        std::string text;
        int exitCode;
        std::string out, err;
    };
    // 5000 brackets on each side and one number make 10001 items, below the limit of 20000, so the
    // depth alone is tested. The sum further down has 15000 times "1+" and a last 1, which is
    // 30001 items and too long.
    const std::string deep = repeat("(", 5000) + "1" + repeat(")", 5000);
    // 1E4932 still fits the extended type, whose largest value is about 1.19E4932; ten times or
    // twice that does not. 1E-5000 lies below the smallest extended value and becomes 0 without an
    // error.
    const Case cases[] = {
        {"(1", 2, "", "Missing or to many ) or ( \n"},
        {"2 3", 2, "", "Missing number or operator, as in 2 3, 2+ or ()\n"},
        {"2*-3", 2, "", "To many arithmetic signs after each other ++ or +/\n"},
        {"LN(0)", 1, "",
         "1 errors in calculations of <  LN(0)  >\nlast error in instruction   LN\n"},
        {"1E4932*10", 1, "",
         "1 errors in calculations of <  1E4932*10  >\nlast error in instruction   *\n"},
        {"1E4932+1E4932", 1, "", "Floating point overflow\n"},
        {"1E5000", 1, "", "Floating point overflow\n"},
        {"1E-5000", 0, "0\n", ""},
        {deep, 0, "1\n", ""},
        {repeat("(", 5000), 2, "", "Missing or to many ) or ( \n"},
        {repeat("1+", 15000) + "1", 2, "",
         "Formula too long: at most 20000 numbers, names, operators and brackets\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = fravelo({"--eval", c.text});
        // Keeps a failure message short, as the longest formula here has 30001 characters.
        const std::string shown = c.text.substr(0, 40);
        EXPECT_EQ(r.exitCode, c.exitCode) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST(BadInput, SizesAndFileNamesLoseNothing) {
    TempDir dir;
    const std::string existing = dir.file("keep.bmp");
    std::ofstream(existing) << "precious";
    struct Case {
        std::string file, width, height;
        int exitCode;
        std::string errStart;
    };
    // 70000 x 70000 is 4.9 billion pixels, so even one byte for each would exceed the 32-bit size
    // field of a BMP file, which ends at 4294967295.
    const Case cases[] = {
        {existing, "-5", "10", 1, kRefused},
        {existing, "10", "-5", 1, kRefused},
        {existing, "0", "10", 1, kRefused},
        {existing, "10", "0", 1, kRefused},
        {existing, "70000", "70000", 1, kRefused},              // beyond what a BMP file can hold
        {existing, "99999999999999999999", "10", 1, kRefused},  // does not fit 64 bits
        {existing, "2^32+5", "2", 0, ""},                       // the low 32 bits: 5
        {"", "8", "8", 1, "Cannot write the file \"\": No such file or directory"},
        {dir.file("none/x.bmp"), "8", "8", 1, "Cannot write the file \"" + dir.file("none/x.bmp")},
        {dir.path.string(), "8", "8", 1, "Cannot write the file \"" + dir.path.string() + "\": "},
    };
    for (const auto& c : cases) {
        // Only the case that succeeds writes to new.bmp. The refused ones aim at the file named in
        // the table, mostly the existing one, which must survive.
        const bool keeps = c.exitCode != 0;
        const std::string target = keeps ? c.file : dir.file("new.bmp");
        const ProcessResult r =
            fravelo({"--export", target, "--bitmap-width", c.width, "--bitmap-height", c.height});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.width << " x " << c.height << " " << c.file;
        // rfind with position 0 tests for a prefix, so the table can leave out the system's reason
        // where it is not pinned down.
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        EXPECT_TRUE(ReadWholeFile(existing) == "precious");
        if (!keeps) {
            const auto written = ReadBmp(target);
            ASSERT_TRUE(written);
            EXPECT_EQ(written->width, 5);
            EXPECT_EQ(written->height, 2);
            // Removed before the count below, which expects keep.bmp alone after each case.
            std::filesystem::remove(target);
        }
        EXPECT_EQ(dir.entryCount(), 1u) << "no stray file for " << c.width << " " << c.file;
    }
}

TEST(BadInput, ViewValuesGiveASoundPicture) {
    struct Case {
        std::string option, value;
        // Makes the same change to the reference view as the option makes in the program. The
        // shift is kept apart because ReferencePicture takes it as an argument of its own, so the
        // shift cases leave the view alone.
        std::function<void(ViewState&)> change;
        int shift;
    };
    const Case cases[] = {
        {"--iterations", "0", [](ViewState& v) { v.maxIterations = 0; }, 0},
        {"--iterations", "-5", [](ViewState& v) { v.maxIterations = -5; }, 0},
        {"--shift", "-1", [](ViewState&) {}, -1},
        {"--shift", "-100", [](ViewState&) {}, -100},
        {"--limit", "0", [](ViewState& v) { v.limit = 0; }, 0},
        {"--limit", "-1", [](ViewState& v) { v.limit = -1; }, 0},
        {"--limit", "1e4000", [](ViewState& v) { v.limit = 1e4000L; }, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Each round writes over the picture of the one before.
        const std::string file = dir.file("p.bmp");
        const ProcessResult r = fravelo(
            {"--export", file, "--bitmap-width", "24", "--bitmap-height", "18", c.option, c.value});
        ASSERT_EQ(r.exitCode, 0) << c.option << " " << c.value << ": " << r.err;
        EXPECT_TRUE(FileHoldsPicture(file, ReferencePicture(24, 18, c.change, c.shift)))
            << c.option << " " << c.value;
    }
    // A cap below 1 draws everything black: nothing can run for ever.
    const Bitmap black = ReferencePicture(24, 18, [](ViewState& v) { v.maxIterations = 0; });
    // The first and the last pixel of the 24 x 18 picture, whose indices end at 23 and 17.
    EXPECT_EQ(black.pixel(0, 0), 0u);
    EXPECT_EQ(black.pixel(23, 17), 0u);
}
