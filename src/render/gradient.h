#pragma once
// Gradients as colour data: the built-in ones, and the colour of a gradient at a position of its
// cycle.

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

    std::vector<double> positions_;
    // segments_[k] runs from the stop before stop k to stop k: 0 and count are the two halves
    // of the wrap from the last stop to the first.
    std::vector<Segment> segments_;
    std::vector<std::uint16_t> firstAfter_;
};

// Each channel rounded to the nearest whole value and kept within 0-255.
Colour RoundedColour(const ColourValue& value);
