#pragma once
// A colour as the picture stores it: red in bits 0-7, green in 8-15, blue in 16-23.

#include <cstdint>

using Colour = std::uint32_t;

constexpr Colour MakeColour(unsigned red, unsigned green, unsigned blue) {
    return Colour(red & 0xFFu) | (Colour(green & 0xFFu) << 8) | (Colour(blue & 0xFFu) << 16);
}
constexpr unsigned RedOf(Colour c) {
    return c & 0xFFu;
}
constexpr unsigned GreenOf(Colour c) {
    return (c >> 8) & 0xFFu;
}
constexpr unsigned BlueOf(Colour c) {
    return (c >> 16) & 0xFFu;
}

constexpr Colour kWhite = MakeColour(255, 255, 255);
