/*
 * Turns a printer page or typed sizes into a target, shrinks a target into the client area, and
 * divides the placed picture's size for the coarser passes.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>

#include "../expr/newparser.h"

namespace {

std::int32_t scaled(std::int32_t value, float ratio) {
    return std::int32_t(std::nearbyintl(Extended(value) * Extended(ratio)));
}

std::int32_t atLeastNine(std::int32_t value) {
    // 8 becomes 10, but 9 stays 9.
    return value < 9 ? 10 : value;
}

}  // namespace

PixelSize PrinterTarget(PixelSize page) {
    return {std::max(page.width, page.height), std::min(page.width, page.height)};
}

PixelSize FreeTarget(const std::string& xSizeText, const std::string& ySizeText) {
    const std::int32_t height = EvalInteger(ySizeText);
    const std::int32_t width = EvalInteger(xSizeText);
    return {atLeastNine(width), atLeastNine(height)};
}

PixelSize FitClientSize(PixelSize target, PixelSize client) {
    PixelSize fit = target;
    if (fit.height > client.height) {
        const float ratio = float(Extended(client.height) / fit.height);
        fit.height = client.height;
        fit.width = scaled(fit.width, ratio);
    }
    // Tests the width the height step left: 1000 x 800 in 400 x 400 becomes 500 x 400, then 400 x
    // 320.
    if (fit.width > client.width) {
        const float ratio = float(Extended(client.width) / fit.width);
        fit.width = client.width;
        fit.height = scaled(fit.height, ratio);
    }
    // A window system unmaps a window whose client side is 0, for good.
    fit.width = std::max(fit.width, 1);
    // 1000 x 1 in 100 x 100 rounds to height 0, raised here to 1.
    fit.height = std::max(fit.height, 1);
    return fit;
}

void SetPassSizes(ViewState& view, PixelSize picture) {
    view.fullHeight = picture.height;
    view.fullWidth = picture.width;
    // The division drops remainders: 1000 gives 333, and a side below 3 gives 0.
    view.thirdHeight = picture.height / 3;
    view.thirdWidth = picture.width / 3;
    view.fifthHeight = picture.height / 5;
    view.fifthWidth = picture.width / 5;
}
