#pragma once
// The colour settings as a user names them, for the command line and the Colours menu: the words
// of --colouring and --shading, and a gradient given by a built-in name or a file.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour.h"

#include "coloursettings.h"

// A choice that cannot be taken; what() is the text the user sees.
class ColourChoiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "bands" or "smooth".
Colouring ColouringNamed(const std::string& word);
// "none", "distance", "relief" or "distance,relief" (also "relief,distance") into the settings.
void ApplyShadingNamed(const std::string& words, ColourSettings& settings);
// The built-in gradient of that name, else the gradient file at that path (a GradientFileError,
// which is a std::runtime_error, when it cannot be read).
Gradient GradientNamedOrRead(const std::string& nameOrPath);
// The names of the built-in gradients, separated by ", ", for messages and help.
std::string BuiltInGradientNames();

// The preview of a gradient: the colours of one cycle across width pixels, each pixel's colour
// that of its left edge, moved by the offset as the smooth colouring moves it.
std::vector<Colour> GradientStrip(const Gradient& gradient, double offset, std::int32_t width);
