/*
 * Supplies the built-in gradients and turns a gradient into tables that make colour lookup cheap.
 * GradientCycle's constructor takes its stops through StopsOf, which substitutes the hue cycle
 * when there are none, and lays them out as blend segments plus an index by cell. The inline
 * GradientCycle::at only reads those tables, so this work is done once per GradientCycle, not per
 * pixel.
 */
#include "gradient.h"

#include <algorithm>
#include <cmath>

#include "palette.h"

namespace {

Gradient make(std::string_view name, std::initializer_list<std::pair<double, Colour>> stops) {
    Gradient gradient;
    gradient.name = std::string(name);
    for (const auto& [position, rgb] : stops) {
        // Written as 0xRRGGBB for reading; a Colour keeps red in the low byte.
        gradient.stops.push_back({position, MakeColour(rgb >> 16, rgb >> 8, rgb)});
    }
    return gradient;
}

ColourValue valueOf(Colour colour) {
    return {double(RedOf(colour)), double(GreenOf(colour)), double(BlueOf(colour))};
}

}  // namespace

const std::vector<Gradient>& BuiltInGradients() {
    // Each cycle runs from dark to light and back through the wrap, so that neighbouring
    // escape counts differ gently and the filaments stand out against the bands of the plane.
    static const std::vector<Gradient> gradients = {
        Gradient{},
        make("classic", {{0.0, 0x000764},
                         {0.16, 0x206BCB},
                         {0.42, 0xEDFFFF},
                         {0.6425, 0xFFAA00},
                         {0.8575, 0x000200}}),
        make("fire", {{0.0, 0x000000},
                      {0.25, 0x800000},
                      {0.5, 0xFF4000},
                      {0.75, 0xFFFF40},
                      {0.9, 0xFFFFFF}}),
        make("ice", {{0.0, 0x000010}, {0.3, 0x0040A0}, {0.6, 0xA0E0FF}, {0.8, 0xFFFFFF}}),
        make("sunset", {{0.0, 0x1A0433},
                        {0.3, 0x7A1F5C},
                        {0.55, 0xE0533B},
                        {0.75, 0xFFC35C},
                        {0.9, 0xFFF1C2}}),
        make("copper", {{0.0, 0x000000}, {0.4, 0x8C4A20}, {0.7, 0xE6A35C}, {0.85, 0xFFF0D8}}),
        make("forest", {{0.0, 0x061A0B}, {0.35, 0x2E6B2A}, {0.6, 0xB8C96A}, {0.8, 0xF5F0D0}}),
        make("greyscale", {{0.0, 0x000000}, {0.5, 0xFFFFFF}}),
    };
    return gradients;
}

// The name must match exactly, case included; the caller gets a copy, or nullopt for an unknown
// name.
std::optional<Gradient> BuiltInGradient(std::string_view name) {
    for (const Gradient& gradient : BuiltInGradients()) {
        if (gradient.name == name) {
            return gradient;
        }
    }
    return std::nullopt;
}

std::vector<GradientStop> StopsOf(const Gradient& gradient) {
    if (!gradient.stops.empty()) {
        return gradient.stops;
    }
    // Built afresh rather than read from activePalette, so a colour shift leaves these stops
    // alone. The black entry 48 is left out.
    const Palette hues = MakeBasePalette();
    std::vector<GradientStop> stops;
    for (int k = 0; k < 48; ++k) {
        stops.push_back({k / 48.0, hues[k]});
    }
    return stops;
}

// Positions must ascend, since both upper_bound here and the search in at() rely on it.
GradientCycle::GradientCycle(const Gradient& gradient) {
    std::vector<ColourValue> colours;
    for (const GradientStop& stop : StopsOf(gradient)) {
        positions_.push_back(stop.position);
        colours.push_back(valueOf(stop.colour));
    }
    const std::size_t count = positions_.size();
    // For greyscale, stops 0 and 0.5 give segments -0.5 to 0, 0 to 0.5 and 0.5 to 1, each with
    // scale 2; at(0.75) uses the last with t = 0.5, halfway from white to black.
    for (std::size_t after = 0; after <= count; ++after) {
        // Before the first stop, the last one a cycle earlier; after the last, the first one a
        // cycle later.
        const std::size_t from = after == 0 ? count - 1 : after - 1;
        const std::size_t to = after == count ? 0 : after;
        const double left = after == 0 ? positions_[from] - 1 : positions_[from];
        const double right = after == count ? positions_[to] + 1 : positions_[to];
        segments_.push_back(
            {left, right > left ? 1 / (right - left) : 0.0, colours[from], colours[to]});
    }
    for (std::size_t c = 0; c < kCells; ++c) {
        const double start = double(c) / kCells;
        firstAfter_.push_back(std::uint16_t(
            std::upper_bound(positions_.begin(), positions_.end(), start) - positions_.begin()));
    }
    // Added after count was taken, so it gets no segment. at() reads positions_[after] even when
    // after equals count, and 2 exceeds every u in the cycle.
    positions_.push_back(2);
}
