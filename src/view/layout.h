#pragma once
// The arithmetic of the main window's layout: the target proportions, how a target is scaled
// into the client area, and the three pass sizes that follow the picture's size.

#include <cstdint>
#include <string>

#include "viewstate.h"

struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The items of the proportion radio group; any other index means no item is selected, which
// gives a 10 x 10 target.
enum ProportionIndex : int {
    kPrinterProportions = 0,
    kScreenProportions = 1,
    kFreeProportions = 2,
};
constexpr PixelSize kNoProportionTarget{10, 10};

// A printer page as a target: always landscape, whatever the page's orientation.
PixelSize PrinterTarget(PixelSize page);

// The free target from the texts of "X Size" and "YSize", read as whole numbers (formulas
// allowed), the height first; a value below 9 becomes 10. A failed read throws and leaves the
// width unread.
PixelSize FreeTarget(const std::string& xSizeText, const std::string& ySizeText);

// The client size a fit asks for: the target, scaled down (never up) to fit the client area,
// first by height, then by width. Each ratio is rounded to a 32-bit float and each product in
// extended precision rounded to the nearest integer, ties to even. A side is never asked below
// 1 pixel.
PixelSize FitClientSize(PixelSize target, PixelSize client);

// Full, third and fifth pass sizes for a picture of the given size.
void SetPassSizes(ViewState& view, PixelSize picture);
