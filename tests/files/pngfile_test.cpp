/*
 * Encodes generated pictures with WritePng and checks the result from outside and from within. The
 * fixture's tests write a file and let Pillow decode it, so the encoder is judged by an
 * independent reader, on pixels and on the embedded location text. The plain tests need no Python:
 * they pass sinks that gather bytes, throw on purpose or note that they were called, and they
 * check the size limits and the file name test.
 */
#include "pngfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "pillow_png.h"
#include "temp_dir.h"

namespace {

const std::string kLocation =
    "[Fravelo location]\n"
    "center-x = -0.743643887037151000000\n"
    "center-y = 0.131825904205330000000\n"
    "width-x = 1e-09\n"
    "height-y = 7.5e-10\n"
    "iterations = 5000\n"
    "limit = 1e+20\n"
    "shift = 0\n";

// Noise, which every filter must carry through its byte arithmetic, beside flat runs and
// gradients, which the compressor shortens; the odd width keeps rows off any alignment.
Bitmap TestPicture(std::int32_t width, std::int32_t height) {
    Bitmap bitmap;
    bitmap.setSize(width, height);
    // The seed is fixed and the standard defines the sequence of mt19937, so the same size gives
    // the same picture in each run.
    std::mt19937 random(20261216);
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t c = 0; c < width; ++c) {
            Colour colour;
            if (r % 3 == 0) {
                colour = random() & 0xFFFFFF;
            } else if (r % 3 == 1) {
                // From one pixel to the next the first and third channels grow by one and the
                // second stays, so the Sub filter finds the same small differences along the row.
                colour = MakeColour(unsigned(c), unsigned(r), unsigned(c + r));
            } else {
                // With a width of 61 the first 30 pixels are black and the other 31 coloured.
                colour = c < width / 2 ? MakeColour(0, 0, 0) : MakeColour(255, 160, 7);
            }
            bitmap.setPixel(c, r, colour);
        }
    }
    return bitmap;
}

void WritePngFile(const Bitmap& bitmap, const std::string& text, const std::string& path,
                  const PngSettings& settings = {}) {
    // The stream closes when the function returns, so the file is complete before a caller has it
    // decoded. Opening also truncates, which lets the tests reuse one path.
    std::ofstream out(path, std::ios::binary);
    WritePng(
        bitmap, text,
        [&](const void* data, std::size_t size) {
            out.write(static_cast<const char*>(data), std::streamsize(size));
        },
        settings);
}

void ExpectSamePixels(const PillowPicture& decoded, const Bitmap& bitmap) {
    ASSERT_EQ(decoded.mode, "RGB");
    // The sizes must agree before the loops below, which use the bitmap's bounds to index the
    // decoded picture.
    ASSERT_EQ(decoded.width, bitmap.width());
    ASSERT_EQ(decoded.height, bitmap.height());
    // Differences are counted and reported once, because a broken strip of two million pixels
    // would otherwise give as many failures.
    std::int64_t differing = 0;
    for (std::int32_t r = 0; r < bitmap.height(); ++r) {
        for (std::int32_t c = 0; c < bitmap.width(); ++c) {
            differing += decoded.at(c, r) != bitmap.pixel(c, r);
        }
    }
    EXPECT_EQ(differing, 0);
}

class PngFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PillowAvailable()) {
            // Skipping in SetUp also keeps the test body from running, so a machine without Pillow
            // reports skipped tests instead of failed ones.
            GTEST_SKIP() << "no Python with Pillow (scripts/test.sh installs python3-pil)";
        }
    }
    TempDir dir;
};

TEST_F(PngFileTest, PillowReadsEveryPixelAndTheLocationTextWithEverySetting) {
    const Bitmap bitmap = TestPicture(61, 37);
    // UTF-8 in a comment line must come back byte for byte as well.
    const std::string text = kLocation + "# caf\xc3\xa9 \xe2\x80\x94 = 1\n";
    // The first entry takes the defaults; the others vary level, filter and strategy together,
    // from level 0, which stores without compressing, to level 9.
    const PngSettings settings[] = {
        {},
        {0, PngFilter::None, PngStrategy::Default},
        {9, PngFilter::Adaptive, PngStrategy::Filtered},
        {6, PngFilter::Paeth, PngStrategy::Default},
        {3, PngFilter::Average, PngStrategy::Rle},
        {1, PngFilter::Sub, PngStrategy::HuffmanOnly},
        {2, PngFilter::Up, PngStrategy::Rle},
    };
    for (const PngSettings& s : settings) {
        SCOPED_TRACE("level " + std::to_string(s.level) + ", filter " +
                     std::to_string(int(s.filter)) + ", strategy " +
                     std::to_string(int(s.strategy)));
        const std::string path = dir.file("picture.png");
        WritePngFile(bitmap, text, path, s);
        const auto decoded = DecodeWithPillow(path);
        ASSERT_TRUE(decoded);
        ExpectSamePixels(*decoded, bitmap);
        // Comparing the whole map also catches a text chunk too many or a wrong key, not just a
        // wrong text.
        EXPECT_EQ(decoded->texts, (std::map<std::string, std::string>{{kPngLocationKey, text}}));
    }
}

TEST_F(PngFileTest, AnEmptyLocationWritesNoTextChunk) {
    const Bitmap bitmap = TestPicture(1, 1);
    WritePngFile(bitmap, "", dir.file("dot.png"));
    const auto decoded = DecodeWithPillow(dir.file("dot.png"));
    ASSERT_TRUE(decoded);
    ExpectSamePixels(*decoded, bitmap);
    EXPECT_TRUE(decoded->texts.empty());
}

// libpng refuses more than a million pixels a side unless the encoder lifts its limit.
TEST_F(PngFileTest, PicturesWiderOrTallerThanAMillionPixels) {
    // Each side in turn is one past a million, while the other stays at 2, which keeps the picture
    // at 2000002 pixels.
    for (const auto& [w, h] : {std::pair{1000001, 2}, std::pair{2, 1000001}}) {
        const Bitmap bitmap = TestPicture(w, h);
        WritePngFile(bitmap, kLocation, dir.file("strip.png"));
        const auto decoded = DecodeWithPillow(dir.file("strip.png"));
        ASSERT_TRUE(decoded);
        ExpectSamePixels(*decoded, bitmap);
    }
}

// Has no base class, so the handler below catches it only if this very type comes through; the
// number shows which call threw it.
struct SinkFailure {
    int call;
};

// A sink may throw at any of its calls, inside libpng's frames or at the final flush: the
// exception reaches the caller unchanged, nothing leaks (the sanitizer build checks), and the
// next picture is written as if nothing had happened.
TEST(PngFile, AnExceptionFromTheSinkReachesTheCaller) {
    const Bitmap bitmap = TestPicture(600, 400);
    std::string whole;
    int calls = 0;
    WritePng(bitmap, kLocation, [&](const void* data, std::size_t size) {
        whole.append(static_cast<const char*>(data), size);
        ++calls;
    });
    // With several calls, the loop below can fail at the first, at some in the middle and at the
    // last.
    ASSERT_GT(calls, 3);
    // Calls are numbered from 1, and the last one is included.
    for (int failing = 1; failing <= calls; ++failing) {
        int call = 0;
        try {
            WritePng(bitmap, kLocation, [&](const void*, std::size_t) {
                if (++call == failing) {
                    throw SinkFailure{call};
                }
            });
            ADD_FAILURE() << "no exception at call " << failing;
        } catch (const SinkFailure& failure) {
            EXPECT_EQ(failure.call, failing);
        }
        // The counter goes up before the throw, so any further call to the sink after the failure
        // would push it past the failing number.
        EXPECT_EQ(call, failing) << "the encoder went on after the sink failed";
    }
    std::string again;
    WritePng(bitmap, kLocation, [&](const void* data, std::size_t size) {
        again.append(static_cast<const char*>(data), size);
    });
    // The earlier complete output is the measure: state left behind by the failed runs would show
    // as different bytes.
    EXPECT_EQ(again, whole);
}

TEST(PngFile, RefusedSizesAndTexts) {
    // The largest side PNG allows, 2^31 - 1. It is held in 64 bits so that kMax + 1 below does not
    // overflow.
    const std::int64_t kMax = 2147483647;
    const struct {
        std::int64_t width, height;
        bool fits;
    } cases[] = {
        {1, 1, true},         {kMax, 1, true},       {1, kMax, true}, {kMax + 1, 1, false},
        {1, kMax + 1, false}, {0, 512, false},       {640, 0, false}, {-1, 512, false},
        {640, -1, false},     {INT64_MAX, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PngSizeFits(c.width, c.height), c.fits) << c.width << " x " << c.height;
    }
    // This is 32212254705 bytes, far beyond 32 bits, so the estimate must be worked out in 64.
    EXPECT_GE(PngEncoderMemory(kMax), 15 * std::uint64_t(kMax));

    bool written = false;
    const PngSink sink = [&](const void*, std::size_t) { written = true; };
    EXPECT_THROW(WritePng(Bitmap(), kLocation, sink), std::invalid_argument);
    // The length is given because a string built from the bare literal would end at the null and
    // hold just "a".
    EXPECT_THROW(WritePng(TestPicture(2, 2), std::string("a\0b", 3), sink), std::invalid_argument);
    // Both refusals must come before the first byte goes out, so a caller's file is not left half
    // written.
    EXPECT_FALSE(written);
}

TEST(PngFile, PngNamesInAnyCase) {
    // The ending is enough even with nothing before the dot, and a dot or .png in a folder's name
    // does not matter.
    for (const char* name : {"a.png", "wall.PNG", "/tmp/x.y/z.Png", ".png", "dir.png/a.pNg"}) {
        EXPECT_TRUE(IsPngName(name)) << name;
    }
    for (const char* name :
         {"", "png", "apng", "a.bmp", "a.png.bmp", "a.png ", "a.pn", "a.jpng", "/tmp/x.png/a"}) {
        EXPECT_FALSE(IsPngName(name)) << name;
    }
}

}  // namespace
