/*
 * Checks how the size of a picture is accepted or refused before it is exported. ExportSizeFits
 * takes the memory as an argument, so a case can choose between running into a format's limit and
 * running into the memory limit. The memory cases work out the exact need from RowBufferBytes and
 * the writer's or encoder's own figure, then probe the last refused and the first accepted amount.
 * SizeExportBitmap makes the same decision from texts and must leave a refused bitmap empty.
 */
#include <gtest/gtest.h>

#include "export.h"

#include <utility>

#include "bmpfile.h"
#include "pngfile.h"
#include "rowsupply.h"

namespace {
// At 1 TiB the memory check cannot be what refuses a case here: even 100000 x 100000 pixels of 4
// bytes take 40 GB, so a refusal comes from the format's limits.
constexpr std::uint64_t kPlenty = std::uint64_t(1) << 40;
}

TEST(Export, SizesThatCanBeExported) {
    const struct {
        std::int64_t width, height;
        std::uint64_t memory;
        bool fits;
    } cases[] = {
        {640, 512, kPlenty, true},        {1, 1, kPlenty, true},
        {0, 512, kPlenty, false},  // no pixels: no empty file either
        {640, 0, kPlenty, false},         {-1, 512, kPlenty, false},
        {100000, 100000, kPlenty, false},  // beyond the format's 32-bit size fields
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportSizeFits(c.width, c.height, c.memory), c.fits)
            << c.width << " x " << c.height << " in " << c.memory;
    }
    EXPECT_GT(AvailableMemory(), 0u);
}

TEST(Export, TheMemoryCheckCountsEveryBufferOfTheExport) {
    for (const auto& [width, height] : {std::pair{1000, 1000}, {2000, 500}, {600000, 3}}) {
        const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height) * 4;
        const std::uint64_t all =
            pixels + RowBufferBytes(width, height) + BmpWriteBufferBytes(width, height);
        // Four bytes more than the pixels raise ceil(n / 3) by at least one, so least(pixels) lies
        // below least(all) and the first refusal below is owed to the buffers.
        EXPECT_GT(all, pixels + 3);
        // A quarter of the memory stays free for the rest of the system: the least memory that
        // holds n bytes is 4 * ceil(n / 3).
        auto least = [](std::uint64_t n) { return (n + 2) / 3 * 4; };
        // For 1000 x 1000 the pixels take 4000000 bytes and least gives 5333336, of which three
        // quarters are 4000002; 4 bytes less would leave 3999999, too few.
        EXPECT_FALSE(ExportSizeFits(width, height, least(pixels))) << width << " x " << height;
        EXPECT_FALSE(ExportSizeFits(width, height, least(all) - 4)) << width << " x " << height;
        EXPECT_TRUE(ExportSizeFits(width, height, least(all))) << width << " x " << height;
    }
}

TEST(Export, BuffersBesideTheBitmapAreBoundedHoweverWideThePicture) {
    // 64 MiB. One row of 1000000000 pixels takes 4 GB, so a buffer that had to hold a whole row
    // would break the bound.
    const std::uint64_t bound = std::uint64_t(64) << 20;
    for (const auto& [width, height] :
         {std::pair{1000000000, 1}, {1000000000, 4}, {5000000, 2}, {100000, 30000}, {64, 48}}) {
        EXPECT_LE(RowBufferBytes(width, height), bound) << width << " x " << height;
        EXPECT_LE(BmpWriteBufferBytes(width, height), bound) << width << " x " << height;
    }
    EXPECT_EQ(RowBufferBytes(1000000000, 1), 0u) << "rows that wide are drawn in place";
    EXPECT_EQ(RowBufferBytes(0, 5), 0u);
}

TEST(Export, SizingReadsWidthThenHeightAndTakesNoMemoryForARefusedSize) {
    const struct {
        const char *width, *height;
        bool sized;
    } cases[] = {
        {"640", "512", true},
        {"0", "512", false},
        {"640", "0", false},
        {"-3", "512", false},
        {"640", "-3", false},
        {"3000000000", "2", false},  // the low 32 bits of a 64-bit value: negative
        {"1e30", "2", false},        // beyond a 64-bit integer: the read fails
        {"2^6*10", "2*256", true},
        {"100000", "100000", false},
    };
    for (const auto& c : cases) {
        Bitmap bitmap;
        EXPECT_EQ(SizeExportBitmap(bitmap, c.width, c.height, kPlenty), c.sized)
            << c.width << " x " << c.height;
        if (c.sized) {
            EXPECT_EQ(bitmap.width(), 640);
            EXPECT_EQ(bitmap.height(), 512);
        } else {
            EXPECT_TRUE(bitmap.empty());
        }
    }
}

// A PNG picture holds sizes beyond the bitmap format's 4 GiB, refuses what PNG cannot hold, and
// counts its encoder's buffers in place of the bitmap writer's.
TEST(Export, APngPictureIsSizedByItsOwnLimitsAndBuffers) {
    const struct {
        std::int64_t width, height;
        bool fits;
    } sizes[] = {
        {100000, 100000, true},
        {1, 1, true},
        {0, 512, false},
        {640, -1, false},
        {std::int64_t(1) << 31, 1, false},  // beyond 2^31 - 1 pixels a side
        {1, std::int64_t(1) << 31, false},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(ExportSizeFits(c.width, c.height, kPlenty, ImageFormat::Png), c.fits)
            << c.width << " x " << c.height;
    }
    for (const auto& [width, height] : {std::pair{1000, 1000}, {600000, 3}, {20000000, 1}}) {
        const std::uint64_t all = std::uint64_t(width) * std::uint64_t(height) * 4 +
                                  RowBufferBytes(width, height) + PngEncoderMemory(width);
        auto least = [](std::uint64_t n) { return (n + 2) / 3 * 4; };
        EXPECT_FALSE(ExportSizeFits(width, height, least(all) - 4, ImageFormat::Png))
            << width << " x " << height;
        EXPECT_TRUE(ExportSizeFits(width, height, least(all), ImageFormat::Png))
            << width << " x " << height;
    }
    Bitmap sized, refused;
    EXPECT_TRUE(SizeExportBitmap(sized, "100000", "1", kPlenty, ImageFormat::Png));
    // 640 x 512 pixels take 1310720 bytes, more than the 1 MiB offered, so the size is refused for
    // memory although PNG could hold it.
    EXPECT_FALSE(SizeExportBitmap(refused, "640", "512", 1 << 20, ImageFormat::Png));
    EXPECT_TRUE(refused.empty());
}
