// Arbitrary bytes as a GIMP gradient or palette file, and what a gradient that reads becomes:
// its colours across the whole cycle, and the location that carries it, which must read back
// to the same stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gradient.h"
#include "gradientfile.h"
#include "location.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Gradient gradient;
    try {
        gradient = ParseGradientText(text, "fuzz.ggr");
    } catch (const GradientFileError&) {
        return 0;
    }
    if (gradient.stops.empty() || gradient.stops.size() > kMaxGradientStops ||
        gradient.name.size() > kMaxGradientNameBytes) {
        std::abort();
    }
    const GradientCycle cycle(gradient);
    for (int k = 0; k <= 64; ++k) {
        const ColourValue colour = cycle.at(k / 64.0 * 0.999999);
        for (const double channel : {colour.red, colour.green, colour.blue}) {
            // A blend of two channels within 0-255 may pass the ends by a rounding.
            if (!(channel >= -1e-9 && channel <= 255 + 1e-9)) {
                std::abort();
            }
        }
    }
    ViewPlace place(-0.3L, 0, 4, 3, 200, 1e20L, 0);
    place.colours.colouring = Colouring::Smooth;
    place.colours.gradient = gradient;
    const ViewPlace back = ReadLocation(WriteLocation(place));
    if (StopsOf(back.colours.gradient) != StopsOf(gradient) ||
        back.colours.gradient.name != gradient.name) {
        std::abort();
    }
    return 0;
}
