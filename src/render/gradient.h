#pragma once
// Gradients as colour data: the built-in ones, and the colour of a gradient at a position of its
// cycle.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "colour.h"
#include "coloursettings.h"

// A colour with unrounded channels on the scale 0-255.
struct ColourValue {
    double red = 0, green = 0, blue = 0;
};

// The most stops a gradient has and the longest name it carries, so that the location of any
// view with any gradient stays within what the location reader takes.
constexpr std::size_t kMaxGradientStops = 4096;
constexpr std::size_t kMaxGradientNameBytes = 256;

// The built-in gradients, the palette's hue cycle ("hue-cycle", with no stops) first.
const std::vector<Gradient>& BuiltInGradients();
// The built-in gradient of that name.
std::optional<Gradient> BuiltInGradient(std::string_view name);

// The stops a gradient blends between: its own, or the hue cycle's 48 palette entries at
// positions k / 48.
std::vector<GradientStop> StopsOf(const Gradient& gradient);

// A gradient made ready for looking up many colours.
class GradientCycle {
  public:
    explicit GradientCycle(const Gradient& gradient);
    // The colour at u in [0, 1): blended linearly between the stops on either side, the cycle
    // wrapping from the last stop to the first.
    ColourValue at(double u) const;

  private:
    // The number of stops at or before the start of each of kCells equal cells of the cycle,
    // where the search for a position's stops begins.
    static constexpr std::size_t kCells = 256;

    // The blend toward a position's right stop: t = (u - left) * scale, 0 between two stops
    // at one position.
    struct Segment {
        double left = 0, scale = 0;
        ColourValue from, to;
    };

    // The stops' positions, and one more beyond them all.
    std::vector<double> positions_;
    // segments_[k] runs from the stop before stop k to stop k: 0 and count are the two halves
    // of the wrap from the last stop to the first.
    std::vector<Segment> segments_;
    std::vector<std::uint16_t> firstAfter_;
};

// Inline below: a picture looks up and rounds a colour for every pixel.

inline ColourValue GradientCycle::at(double u) const {
    const std::size_t count = segments_.size() - 1;
    // The first stop after u: those before u's cell are known; those within it are few, mostly
    // none or one, which is taken without a branch to mispredict (positions_ ends in a
    // sentinel that the test may read).
    const auto cell = std::min(std::size_t(u > 0 ? std::min(u, 1.0) * kCells : 0.0), kCells - 1);
    std::size_t after = firstAfter_[cell];
    after += std::size_t((after < count) & (positions_[after] <= u));
    while (after < count && positions_[after] <= u) {
        ++after;
    }
    const Segment& s = segments_[after];
    const double t = (u - s.left) * s.scale;
    return {(1 - t) * s.from.red + t * s.to.red, (1 - t) * s.from.green + t * s.to.green,
            (1 - t) * s.from.blue + t * s.to.blue};
}

// Each channel rounded to the nearest whole value and kept within 0-255.
inline Colour RoundedColour(const ColourValue& value) {
    // Halves round up. min and max rather than clamp: no branches to mispredict.
    auto channel = [](double v) { return unsigned(std::min(std::max(v, 0.0), 255.0) + 0.5); };
    return MakeColour(channel(value.red), channel(value.green), channel(value.blue));
}
