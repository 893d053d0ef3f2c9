/*
 * Turns the words a user gives for colouring, shading and gradient into settings, and throws
 * ColourChoiceError with a readable message for a word it does not know. Gradients are looked up
 * among the built-in ones before a file is tried, and a gradient can be sampled into a strip of
 * preview colours.
 */
#include "colourchoice.h"

#include <cmath>

#include "gradient.h"
#include "gradientfile.h"

Colouring ColouringNamed(const std::string& word) {
    if (word == "bands") {
        return Colouring::Bands;
    }
    if (word == "smooth") {
        return Colouring::Smooth;
    }
    throw ColourChoiceError("The colouring \"" + word + "\" is not bands or smooth");
}

void ApplyShadingNamed(const std::string& words, ColourSettings& settings) {
    if (words == "none") {
        settings.distanceShading = settings.relief = false;
    } else if (words == "distance") {
        settings.distanceShading = true;
        settings.relief = false;
    } else if (words == "relief") {
        settings.distanceShading = false;
        settings.relief = true;
    } else if (words == "distance,relief" || words == "relief,distance") {
        settings.distanceShading = settings.relief = true;
    } else {
        // Nothing has been assigned on this path, so the settings keep their earlier values.
        throw ColourChoiceError("The shading \"" + words +
                                "\" is not none, distance, relief or distance,relief");
    }
}

Gradient GradientNamedOrRead(const std::string& nameOrPath) {
    if (const auto builtIn = BuiltInGradient(nameOrPath)) {
        return *builtIn;
    }
    try {
        return ReadGradientFile(nameOrPath);
    } catch (const GradientFileError& error) {
        // A word that names no file was most likely meant as a built-in gradient's name.
        if (error.line() == 0 && nameOrPath.find_first_of("/.") == std::string::npos) {
            throw ColourChoiceError("Unknown gradient \"" + nameOrPath +
                                    "\": the built-in gradients are " + BuiltInGradientNames());
        }
        // Errors with a line number, or for a name holding a slash or dot such as my.txt, reach
        // the caller unchanged.
        throw;
    }
}

std::string BuiltInGradientNames() {
    std::string names;
    for (const Gradient& gradient : BuiltInGradients()) {
        names += (names.empty() ? "" : ", ") + gradient.name;
    }
    return names;
}

std::vector<Colour> GradientStrip(const Gradient& gradient, double offset, std::int32_t width) {
    const GradientCycle cycle(gradient);
    std::vector<Colour> strip;
    for (std::int32_t x = 0; x < width; ++x) {
        double u = double(x) / double(width) + offset;
        // Wraps into one cycle, for negative offsets too: 1.25 and -0.75 both become 0.25.
        u -= std::floor(u);
        // For a tiny negative u, subtracting its floor of -1 can round to exactly 1, which is
        // taken as the cycle's start.
        strip.push_back(RoundedColour(cycle.at(u < 1 ? u : 0)));
    }
    return strip;
}
