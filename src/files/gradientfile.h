#pragma once
// Reading the gradients users already have: GIMP gradients (.ggr) and GIMP palettes (.gpl).
//
// A GIMP gradient is a row of segments over 0 to 1, each with a left, middle and right position,
// a colour (RGBA, 0 to 1) at either end, a blending function (linear, curved, sine, sphere
// increasing, sphere decreasing, step) and a colour model (RGB, HSV counter-clockwise, HSV
// clockwise). Its colours become gradient stops: a linear RGB segment exactly (its ends and its
// middle), a step segment as its two flat halves, any other segment as straight pieces, cut finer
// where its colours curve, that stay within half a step of 255 of GIMP's colours. Alpha is dropped,
// and ends that follow GIMP's foreground or background colour keep the colour written in the file.
// A palette's colours become equally spaced stops, the first at 0.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "coloursettings.h"

// A gradient file that cannot be read. what() is the text the user sees: the file's name, the
// line (when one is to blame) and the reason, such as
// `The gradient file "sunset.ggr", line 4: expected 13 or 15 numbers`.
class GradientFileError : public std::runtime_error {
  public:
    GradientFileError(const std::string& name, int line, const std::string& reason);
    // A file that cannot be read at all, with the whole message.
    explicit GradientFileError(const std::string& message);
    int line() const { return line_; }

  private:
    int line_;
};

enum class GgrBlending { Linear, Curved, Sine, SphereIncreasing, SphereDecreasing, Step };
enum class GgrColourModel { Rgb, HsvCounterClockwise, HsvClockwise };

struct GgrSegment {
    double left = 0, middle = 0.5, right = 1;
    std::array<double, 3> leftColour{}, rightColour{};  // red, green, blue from 0 to 1
    GgrBlending blending = GgrBlending::Linear;
    GgrColourModel model = GgrColourModel::Rgb;
};

// The segments of a GIMP gradient text; name is the file's, for the messages. Throws
// GradientFileError.
std::vector<GgrSegment> ParseGgrSegments(std::string_view text, const std::string& name,
                                         std::string* gradientName = nullptr);
// The colour (red, green, blue from 0 to 1) of the segments at pos as GIMP computes it.
std::array<double, 3> GgrColourAt(const std::vector<GgrSegment>& segments, double pos);

// The gradient of a GIMP gradient or palette text, told apart by its first line. Throws
// GradientFileError naming the file as name.
Gradient ParseGradientText(std::string_view text, const std::string& name);

// The gradient of the file at path. Throws GradientFileError.
Gradient ReadGradientFile(const std::string& path);
