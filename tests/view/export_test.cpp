#include <gtest/gtest.h>

#include "export.h"

namespace {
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
        {1000, 1000, 5333333, false},      // 4 MB of pixels need 3/4 of the memory free
        {1000, 1000, 5333336, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportSizeFits(c.width, c.height, c.memory), c.fits)
            << c.width << " x " << c.height << " in " << c.memory;
    }
    EXPECT_GT(AvailableMemory(), 0u);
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
