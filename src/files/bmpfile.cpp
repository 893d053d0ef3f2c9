/*
 * Writes a Bitmap as a 24-bit BMP file: a header, then the rows from bottom to top, gathered in
 * one bounded buffer. SaveBmpFile checks the size, allocates the buffer, opens the file, has
 * writeImage fill it and commits last. The row length from rowStride underlies the size check, the
 * header fields and the buffer size, so it must match the bytes writeImage emits for each row.
 */
#include "bmpfile.h"

#include <algorithm>
#include <vector>

namespace {

// File header plus info header. The pixels follow directly, so this is also the pixel offset
// stored at byte 10.
constexpr std::uint32_t kHeaderSize = 14 + 40;

// Rounds a row up to a multiple of 4 bytes: width 5 needs 15, and (15 + 3) & ~3 gives 16.
std::uint64_t rowStride(std::int64_t width) {
    return (std::uint64_t(width) * 3 + 3) & ~3ull;
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
// Storing byte by byte puts the low byte first on any host and allows unaligned offsets such as 2.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = std::uint8_t(v >> (8 * i));
    }
}

// Rows go to the file in pieces of at most this size, so a picture a billion pixels wide
// needs no row buffer of its own size.
constexpr std::uint64_t kWriteBufferBytes = std::uint64_t(1) << 20;

// Expects a size that BmpSizeFits accepts, so the 32-bit header casts lose nothing, and a buffer
// with room for at least one pixel.
void writeImage(SafeFileWriter& file, const Bitmap& bitmap, std::vector<std::uint8_t>& buffer) {
    const std::int32_t w = bitmap.width();
    const std::int32_t h = bitmap.height();
    const std::uint64_t stride = rowStride(w);
    std::uint8_t header[kHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, std::uint32_t(BmpFileSize(w, h)));
    put32(header + 10, kHeaderSize);
    put32(header + 14, 40);
    put32(header + 18, std::uint32_t(w));
    put32(header + 22, std::uint32_t(h));  // positive: rows stored bottom-up
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 30, 0);  // BI_RGB, uncompressed
    put32(header + 34, std::uint32_t(stride * std::uint64_t(h)));
    put32(header + 38, 2835);  // 72 dpi
    put32(header + 42, 2835);
    file.write(header, sizeof header);

    // Several rows per write keep the system calls few for narrow pictures; a wide row is
    // written in pieces.
    const std::size_t capacity = buffer.size();
    std::size_t filled = 0;
    const std::size_t padding = std::size_t(stride - std::uint64_t(w) * 3);
    // Whole pixels only, so none is split between writes. A full 1 MiB buffer allows 349525
    // pixels; a result of 0 would keep the column loop from advancing.
    const std::int32_t piece = std::int32_t(std::min<std::size_t>(capacity / 3, std::size_t(w)));
    for (std::int32_t r = h - 1; r >= 0; --r) {
        const Colour* in = bitmap.row(r);
        for (std::int32_t c0 = 0; c0 < w; c0 += piece) {
            const std::int32_t n = std::min(piece, w - c0);
            if (filled + 3 * std::size_t(n) > capacity) {
                file.write(buffer.data(), filled);
                filled = 0;
            }
            std::uint8_t* out = buffer.data() + filled;
            for (std::int32_t c = 0; c < n; ++c) {
                // The format stores blue first, then green and red.
                out[3 * c] = std::uint8_t(BlueOf(in[c0 + c]));
                out[3 * c + 1] = std::uint8_t(GreenOf(in[c0 + c]));
                out[3 * c + 2] = std::uint8_t(RedOf(in[c0 + c]));
            }
            filled += 3 * std::size_t(n);
        }
        // The last piece of a row may have filled the buffer, so the padding needs its own check.
        if (filled + padding > capacity) {
            file.write(buffer.data(), filled);
            filled = 0;
        }
        // The buffer is reused, so without this fill old pixel bytes would end up in the padding.
        std::fill_n(buffer.data() + filled, padding, std::uint8_t(0));
        filled += padding;
    }
    // Writes what is left. Up to 1 MiB of pixels the buffer holds the whole image, and this is the
    // only pixel write.
    file.write(buffer.data(), filled);
}

}  // namespace

bool BmpSizeFits(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    // 40000 by 40000 needs 4.8 billion bytes and is refused; 30000 by 30000 needs 2.7 billion and
    // fits.
    return BmpFileSize(width, height) <= 0xFFFFFFFFull;
}

std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height) {
    const std::uint64_t stride = rowStride(width);
    const std::uint64_t h = std::uint64_t(height);
    if (stride != 0 && h > (UINT64_MAX - kHeaderSize) / stride) {
        // Saturates instead of wrapping, so an enormous picture cannot pass as a small one in
        // BmpSizeFits.
        return UINT64_MAX;
    }
    return kHeaderSize + stride * h;
}

std::uint64_t BmpWriteBufferBytes(std::int64_t width, std::int64_t height) {
    const std::uint64_t image = BmpFileSize(width, height) - kHeaderSize;
    return std::min(image, kWriteBufferBytes);
}

void SaveBmpFile(const Bitmap& bitmap, const std::string& path) {
    if (!BmpSizeFits(bitmap.width(), bitmap.height())) {
        throw std::invalid_argument("bitmap size does not fit a BMP file");
    }
    // Taken before the file is opened: a failed allocation must not cost a file written in place.
    std::vector<std::uint8_t> buffer(
        std::size_t(BmpWriteBufferBytes(bitmap.width(), bitmap.height())));
    SafeFileWriter file(path);
    writeImage(file, bitmap, buffer);
    // Reached only when every write succeeded; an exception from writeImage leaves the file
    // uncommitted.
    file.commit();
}
