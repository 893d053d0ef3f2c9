#pragma once
// How a picture is coloured: the 48 bands of the palette (the colours of start-up), or a smooth
// gradient over the smooth escape count; optional shading by the distance estimate and by relief;
// and the samples taken per pixel. A plain value that places, history and locations carry.

#include <cstdint>
#include <string>
#include <vector>

enum class Colouring : std::uint8_t { Bands, Smooth };

// One colour of a gradient at a position in [0, 1) of its cycle.
struct GradientStop {
    double position = 0;
    std::uint32_t colour = 0;  // a Colour: red in bits 0-7, green 8-15, blue 16-23
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A cycle of colours blended linearly between its stops, which run in order of position; after
// the last stop the colours blend toward the first one again (at its position + 1). Two stops at
// one position make a sharp step. No stops at all means the palette's 48-colour hue cycle.
struct Gradient {
    std::string name = "hue-cycle";  // a built-in gradient's name, or a file's
    std::vector<GradientStop> stops;
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

struct ColourSettings {
    Colouring colouring = Colouring::Bands;
    Gradient gradient;
    // Steps of the smooth count per cycle of the gradient (> 0), and where the cycle starts, as a
    // fraction of it.
    double cycle = 48;
    double offset = 0;
    bool distanceShading = false;
    bool relief = false;
    // Samples per pixel along each axis, 1 to 4.
    std::int32_t samples = 1;

    // True for the picture of start-up: bands, unshaded, one sample.
    bool plainBands() const {
        return colouring == Colouring::Bands && !distanceShading && !relief && samples == 1;
    }
    friend bool operator==(const ColourSettings&, const ColourSettings&) = default;
};
