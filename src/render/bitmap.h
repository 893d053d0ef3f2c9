#pragma once
// An off-screen picture of Colour pixels, created empty and sized afterwards.

#include <cstdint>
#include <vector>

#include "colour.h"

class Bitmap {
  public:
    Bitmap() = default;

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    // Changing the size keeps the pixels that lie inside both the old and the new size and
    // makes the new ones white. Throws std::invalid_argument for a negative size and
    // std::bad_alloc when the pixels do not fit in memory.
    void setWidth(std::int32_t width) { setSize(width, height_); }
    void setHeight(std::int32_t height) { setSize(width_, height); }
    void setSize(std::int32_t width, std::int32_t height);

    void setPixel(std::int32_t column, std::int32_t row, Colour colour) {
        pixels_[std::size_t(row) * std::size_t(width_) + std::size_t(column)] = colour;
    }
    Colour pixel(std::int32_t column, std::int32_t row) const {
        return pixels_[std::size_t(row) * std::size_t(width_) + std::size_t(column)];
    }
    Colour* row(std::int32_t r) { return pixels_.data() + std::size_t(r) * std::size_t(width_); }
    const Colour* row(std::int32_t r) const {
        return pixels_.data() + std::size_t(r) * std::size_t(width_);
    }

  private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<Colour> pixels_;
};
