#pragma once
// Colouring beyond the bands: the colour of a pixel from its values (pixelvalues.h) under the
// colour settings, and the drawing of a picture that way.
//
// Bands give the palette entry of the escape step (N mod 48, the black of entry 48 when N = 0),
// exactly as the escape loop's palette index. Smooth takes the smooth count mu = N + NF to the
// position u = frac((mu + shift) / cycle + offset) of the gradient's cycle, blended linearly
// between its stops; with the hue cycle, 48 steps and no offset that is
// (1 - t) entry[floor(p)] + t entry[floor(p) + 1 mod 48] with p = (mu + shift) mod 48.
// Shading multiplies the colour's channels: distance shading by tanh(DE / 2), so that pixels
// within a pixel or two of the boundary darken whatever the depth; relief by the light that a
// surface whose normal points along z / (dz/dc) takes from the upper left of the picture at a
// height of 1.5 (t = (n . l + 1.5) / 2.5, from 0.2 in shadow to 1 facing the light). Points of
// the set stay black.
// With samples k > 1 each pixel takes k x k points on a grid from its top-left corner (the
// pixel's own point) across its area, and their colours are averaged in linear light: averaging
// sRGB values would darken every edge between a light and a dark sample (a pixel half black,
// half white would show 128 instead of the 188 that emits half the light), so thin filaments
// would come out darker and the picture's brightness would change with the number of samples.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "bitmap.h"
#include "coloursettings.h"
#include "gradient.h"
#include "palette.h"
#include "pixelvalues.h"
#include "progress.h"
#include "render.h"
#include "viewstate.h"

class PixelColourer {
  public:
    // The palette of the bands and the shift that the smooth count is moved by.
    PixelColourer(const ColourSettings& settings, const Palette& palette, std::int32_t shift);

    // Whether the values need the derivative (for either shading).
    PixelNeeds needs() const;
    // Whether the colour reads the smooth fraction (the bands read only N).
    bool readsFraction() const { return settings_.colouring == Colouring::Smooth; }
    // The colour of a pixel with these values, channels unrounded (shading applied).
    ColourValue colourOf(const PixelValues& values) const;
    // The colours of count pixels at once.
    void colourAll(const PixelValues* values, ColourValue* colours, std::size_t count) const;

    // Whether a colour reads nothing but N and NF: smooth colouring without shading.
    bool smoothOnly() const { return readsFraction() && needs() == PixelNeeds::Count; }
    // For smoothOnly colourers, the colours of count pixels from their steps (0 for the set) and
    // fractions, rounded: what colourOf gives them, without the values in between.
    void smoothColours(const std::int32_t* n, const double* nf, Colour* out,
                       std::size_t count) const;

  private:
    ColourValue colour(const PixelValues& values) const;

    ColourSettings settings_;
    Palette palette_;
    double shift_;
    GradientCycle cycle_;
};

// sRGB values (0-255) to linear light (0-1) and back.
double LinearLight(double srgb);
double SrgbValue(double linear);

// The raw values of every pixel of a picture, row by row: N, NF and DE as pixelvalues.h defines
// them, of the point at each pixel's top-left corner.
struct RawPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> n;
    std::vector<float> nf;
    std::vector<float> de;
};

// Sizes raw (when given) to a picture of width x height, every value 0.
void PrepareRawPicture(RawPicture* raw, std::int32_t width, std::int32_t height);

// The colours of a picture's rows from the values of their pixels, what both renderers
// share: each pixel takes samples x samples values on a grid from its top-left corner (the
// pixel's own point, whose values go to raw data) in steps of 1 / samples of a pixel, coloured
// by the colourer and averaged in linear light.
struct ColouredRows {
    std::int32_t width;
    std::int32_t samples;
    PixelColourer colourer;
    RawPicture* raw;

    // What the values must hold: raw data always carry the distance.
    PixelNeeds needs() const { return raw != nullptr ? PixelNeeds::Derivative : colourer.needs(); }

    // The average of a pixel's samples x samples colours, summed row by row in that order.
    Colour average(const ColourValue* colours) const;
    // A pixel's colour from its samples' colours: the one rounded, or their average.
    Colour pixelColour(const ColourValue* colours) const {
        return samples == 1 ? RoundedColour(*colours) : average(colours);
    }
    // Keeps the values of a pixel's own point as raw data (when they are kept) at index at.
    void keepRaw(std::size_t at, const PixelValues& corner) const {
        if (raw != nullptr) {
            raw->n[at] = std::uint32_t(corner.n);
            raw->nf[at] = float(corner.nf);
            raw->de[at] = float(corner.de);
        }
    }

    // Computes a row: valuesAt(column, sx, sy) gives the values of the sample sx, sy of the
    // pixel in that column (0, 0 its own point). False when stopped.
    template <class ValuesAt>
    bool compute(std::int32_t row, Colour* out, const std::atomic<bool>& stop,
                 const ValuesAt& valuesAt) const {
        const std::size_t rowStart = std::size_t(row) * std::size_t(width);
        for (std::int32_t f = 0; f < width; ++f) {
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
            const PixelValues corner = valuesAt(f, 0, 0);
            keepRaw(rowStart + std::size_t(f), corner);
            if (samples == 1) {
                out[f] = RoundedColour(colourer.colourOf(corner));
                continue;
            }
            std::array<ColourValue, 16> colours;
            for (std::int32_t sy = 0; sy < samples; ++sy) {
                for (std::int32_t sx = 0; sx < samples; ++sx) {
                    colours[std::size_t(sy * samples + sx)] =
                        colourer.colourOf(sx == 0 && sy == 0 ? corner : valuesAt(f, sx, sy));
                }
            }
            out[f] = average(colours.data());
        }
        return true;
    }
};

// Draws the picture as RenderRows does (the same reports, checks and stops), coloured by
// view.colours with activePalette and the shift last applied (activeShift); when raw is given,
// it is sized to the bitmap and receives the values of every row drawn. With a window, the
// bitmap is that window of the whole picture's pixels (a tile).
void RenderColouredRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                        RawPicture* raw = nullptr,
                        const std::optional<PixelWindow>& window = std::nullopt);
// The same coloured by these settings instead of the view's own.
void RenderColouredRows(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                        ProgressReport& progress, RawPicture* raw = nullptr,
                        const std::optional<PixelWindow>& window = std::nullopt);
