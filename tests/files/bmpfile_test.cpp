/*
 * Saves bitmaps with SaveBmpFile and checks the raw bytes that reach the disk, as well as what
 * happens to the folder when a save fails. The expected layout is a 54-byte header followed by the
 * rows from bottom to top, each padded to a multiple of four bytes. Each test works in its own
 * temporary folder, and counting the entries there shows whether anything besides the target was
 * left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bitmap.h"
#include "bmpfile.h"
#include "palette.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty vector, not an error.
std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The caller must make sure that four bytes exist at this offset. The top byte is widened to
// unsigned first, because shifting a value of 128 or more by 24 would not fit an int.
std::uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

}  // namespace

TEST(BmpFile, SizeLimits) {
    EXPECT_TRUE(BmpSizeFits(1, 1));
    EXPECT_FALSE(BmpSizeFits(0, 5));
    EXPECT_FALSE(BmpSizeFits(5, 0));
    EXPECT_FALSE(BmpSizeFits(-1, 5));
    EXPECT_FALSE(BmpSizeFits(100000, 100000));
    // The product of these sizes does not fit 64 bits, so the check must not rely on a plain
    // multiplication.
    EXPECT_FALSE(BmpSizeFits(INT64_MAX, INT64_MAX));
    // 37000*3 is 111000 bytes a row, and 38000 rows make 4218000000, just within an unsigned
    // 32-bit size field.
    EXPECT_TRUE(BmpSizeFits(37000, 38000));
    EXPECT_EQ(BmpFileSize(3, 2), 54u + 2 * 12);
}

TEST(BmpFile, WritesUncompressed24BitBottomUpWithExactColours) {
    // Fills basePalette, which the pixels and the expected colours are both read from.
    BuildPalettes();
    TempDir dir;
    Bitmap b;
    b.setSize(49, 2);
    for (int i = 0; i < 49; ++i) {
        b.setPixel(i, 0, basePalette[i]);
    }
    const fs::path file = dir.path / "p.bmp";
    SaveBmpFile(b, file.string());
    const auto bytes = readFile(file);
    // 49 pixels take 147 bytes, rounded up to 148.
    const std::size_t stride = (49 * 3 + 3) & ~3u;
    ASSERT_EQ(bytes.size(), 54 + 2 * stride);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(le32(bytes, 2), bytes.size());
    EXPECT_EQ(le32(bytes, 10), 54u);
    EXPECT_EQ(le32(bytes, 18), 49u);
    // A positive height marks the rows as stored from bottom to top.
    EXPECT_EQ(le32(bytes, 22), 2u);
    EXPECT_EQ(bytes[28], 24);
    EXPECT_EQ(le32(bytes, 30), 0u);
    // Row 0 of the picture is the last row in the file.
    const std::size_t top = 54 + stride;
    for (int i = 0; i < 49; ++i) {
        const Colour c = basePalette[i];
        // Each pixel is stored as blue, green, red.
        EXPECT_EQ(bytes[top + 3 * i], BlueOf(c));
        EXPECT_EQ(bytes[top + 3 * i + 1], GreenOf(c));
        EXPECT_EQ(bytes[top + 3 * i + 2], RedOf(c));
        EXPECT_EQ(bytes[54 + 3 * i], 255) << "bottom row is white";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

TEST(BmpFile, ReplacesAnExistingFileAndKeepsItWhenTheWriteFails) {
    TempDir dir;
    const fs::path file = dir.path / "old.bmp";
    std::ofstream(file) << "old contents";
    Bitmap b;
    b.setSize(2, 2);
    SaveBmpFile(b, file.string());
    EXPECT_EQ(fs::file_size(file), 54u + 2 * 8);

    std::ofstream(file, std::ios::trunc) << "keep me";
    const fs::path missing = dir.path / "no-such-folder" / "x.bmp";
    // A missing folder, an empty name and a path that is itself a folder must each raise
    // FileWriteError with the path in quotes.
    for (const std::string& bad : {missing.string(), std::string(), dir.path.string()}) {
        try {
            SaveBmpFile(b, bad);
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const FileWriteError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("\"" + bad + "\""), std::string::npos) << what;
        }
    }
    // The failed saves must leave the neighbouring file unchanged and no partial file beside it.
    EXPECT_EQ(readFile(file), (std::vector<unsigned char>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(BmpFile, RowsWiderThanTheWriteBufferAreWrittenInPieces) {
    TempDir dir;
    const std::int32_t w = 400001;  // 1.2 MB a row, with a byte of padding
    // Confirms that one row really exceeds the buffer; otherwise the test would pass without
    // splitting any row.
    ASSERT_LT(BmpWriteBufferBytes(w, 2), BmpFileSize(w, 1) - 54);
    Bitmap b;
    b.setSize(w, 2);
    for (std::int32_t c = 0; c < w; ++c) {
        // The unsigned product wraps and scatters the colours, so a piece written at the wrong
        // place would show up.
        b.setPixel(c, 0, Colour(c * 2654435761u) & 0xFFFFFF);
    }
    const fs::path file = dir.path / "wide.bmp";
    SaveBmpFile(b, file.string());
    const auto bytes = readFile(file);
    ASSERT_EQ(bytes.size(), BmpFileSize(w, 2));
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    for (std::int32_t c = 0; c < w; ++c) {
        const Colour colour = b.pixel(c, 0);
        const std::size_t at = 54 + stride + 3 * std::size_t(c);
        ASSERT_EQ(bytes[at], BlueOf(colour)) << c;
        ASSERT_EQ(bytes[at + 1], GreenOf(colour)) << c;
        ASSERT_EQ(bytes[at + 2], RedOf(colour)) << c;
        ASSERT_EQ(bytes[54 + 3 * std::size_t(c)], 255) << "bottom row white at " << c;
    }
    // 1200003 bytes of pixels are padded to 1200004, so the last byte of the bottom row is the
    // padding.
    EXPECT_EQ(bytes[54 + stride - 1], 0) << "padding";
}
