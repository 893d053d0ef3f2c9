/*
 * ReadBmp loads the whole file into memory, checks the header and the size, and converts the rows
 * into a DecodedBmp. A missing, short or unsupported file gives nullopt.
 */
#pragma once
// Reads an uncompressed 24- or 32-bit BMP file back into Colour pixels, for checking output.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "colour.h"

struct DecodedBmp {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Colour> pixels;  // top row first
    Colour at(int column, int row) const { return pixels[std::size_t(row) * width + column]; }
};

inline std::optional<DecodedBmp> ReadBmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
    // Joins four bytes, lowest first, without a bounds check, so it may be used only after the
    // 54-byte test below.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
               (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        return std::nullopt;
    }
    const std::uint32_t offset = u32(10);
    const std::int32_t w = std::int32_t(u32(18));
    const std::int32_t rawH = std::int32_t(u32(22));
    const int bits = b[28] | (b[29] << 8);
    if (u32(30) != 0 || (bits != 24 && bits != 32) || w <= 0 || rawH == 0) {
        return std::nullopt;
    }
    const std::int32_t h = rawH < 0 ? -rawH : rawH;
    const std::size_t bytesPerPixel = std::size_t(bits / 8);
    // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes and occupy 12.
    const std::size_t stride = (std::size_t(w) * bytesPerPixel + 3) & ~std::size_t(3);
    if (b.size() < offset + stride * std::size_t(h)) {
        return std::nullopt;
    }
    DecodedBmp d;
    d.width = w;
    d.height = h;
    d.pixels.resize(std::size_t(w) * std::size_t(h));
    for (std::int32_t r = 0; r < h; ++r) {
        // A positive height means the bottom row is stored first: with h = 4, output row 0 comes
        // from file row 3.
        const std::int32_t fileRow = rawH > 0 ? h - 1 - r : r;
        const unsigned char* p = b.data() + offset + std::size_t(fileRow) * stride;
        for (std::int32_t c = 0; c < w; ++c) {
            const unsigned char* px = p + std::size_t(c) * bytesPerPixel;
            // The file stores blue, green, red; a fourth byte is ignored.
            d.pixels[std::size_t(r) * w + c] = MakeColour(px[2], px[1], px[0]);
        }
    }
    return d;
}
