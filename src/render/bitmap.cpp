/*
 * Resizes by copying the overlapping rows into a second buffer and swapping it in.
 */
#include "bitmap.h"

#include <algorithm>
#include <new>
#include <stdexcept>

void Bitmap::setSize(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("negative bitmap size");
    }
    if (width == width_ && height == height_) {
        return;
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (count > pixels_.max_size()) {
        throw std::bad_alloc();
    }
    // A bad_alloc here leaves the old picture intact, as no member has changed yet.
    std::vector<Colour> next(count, kWhite);
    const std::int32_t keepW = std::min(width, width_);
    const std::int32_t keepH = std::min(height, height_);
    for (std::int32_t r = 0; r < keepH; ++r) {
        // From width 4 to 6, row 2 moves from index 8 to 12.
        std::copy_n(row(r), keepW, next.data() + std::size_t(r) * std::size_t(width));
    }
    pixels_.swap(next);
    width_ = width;
    height_ = height;
}
