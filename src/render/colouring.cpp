#include "colouring.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "escape.h"
#include "escape_kernel.h"
#include "render.h"
#include "rowsupply.h"

namespace {

constexpr double kReliefHeight = 1.5;

// The upper left of the picture: the imaginary part grows downward.
const double kLightX = -std::sqrt(0.5);
const double kLightY = -std::sqrt(0.5);

}  // namespace

PixelColourer::PixelColourer(const ColourSettings& settings, const Palette& palette,
                             std::int32_t shift)
    : settings_(settings), palette_(palette), shift_(shift), cycle_(settings.gradient) {}

PixelNeeds PixelColourer::needs() const {
    return settings_.distanceShading || settings_.relief ? PixelNeeds::Derivative
                                                         : PixelNeeds::Count;
}

ColourValue PixelColourer::colourOf(const PixelValues& values) const {
    if (values.n == 0) {
        return {0, 0, 0};
    }
    ColourValue colour;
    if (settings_.colouring == Colouring::Bands) {
        const Colour c = palette_[values.n % 48];
        colour = {double(RedOf(c)), double(GreenOf(c)), double(BlueOf(c))};
    } else {
        const double mu = values.n + values.nf;
        double u = (mu + shift_) / settings_.cycle + settings_.offset;
        u -= std::floor(u);
        if (!(u < 1)) {
            u = 0;  // a value just below a whole number rounded up to it
        }
        colour = cycle_.at(u);
    }
    double factor = 1;
    if (settings_.distanceShading) {
        factor *= std::tanh(values.de / 2);
    }
    if (settings_.relief) {
        const double t = (values.normalX * kLightX + values.normalY * kLightY + kReliefHeight) /
                         (1 + kReliefHeight);
        factor *= std::clamp(t, 0.0, 1.0);
    }
    if (factor != 1) {
        colour.red *= factor;
        colour.green *= factor;
        colour.blue *= factor;
    }
    return colour;
}

double LinearLight(double srgb) {
    const double c = srgb / 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double SrgbValue(double linear) {
    const double s =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return s * 255;
}

namespace {

struct ColouredJob {
    PlaneMapping map;
    std::int32_t width;
    std::int32_t cap;
    Extended limit;
    Extended pixelWidth;
    std::int32_t samples;
    Extended subStepX;
    Extended subStepY;
    PixelColourer colourer;
    RawPicture* raw;
    SmoothFractions fractions;

    bool compute(std::int32_t row, Colour* out, const std::atomic<bool>& stop) const {
        const Extended y = map.y(row);
        const PixelNeeds needs = colourer.needs();
        const std::size_t rowStart = std::size_t(row) * std::size_t(width);
        for (std::int32_t f = 0; f < width; ++f) {
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
            const Extended x = map.x(f);
            const PixelValues corner =
                ComputePixelValues(x, y, cap, limit, pixelWidth, needs, &fractions);
            if (raw != nullptr) {
                raw->n[rowStart + f] = std::uint32_t(corner.n);
                raw->nf[rowStart + f] = float(corner.nf);
                raw->de[rowStart + f] = float(corner.de);
            }
            if (samples == 1) {
                out[f] = RoundedColour(colourer.colourOf(corner));
                continue;
            }
            ColourValue sum;
            for (std::int32_t sy = 0; sy < samples; ++sy) {
                const Extended ys = sy == 0 ? y : y + sy * subStepY;
                for (std::int32_t sx = 0; sx < samples; ++sx) {
                    const PixelValues values =
                        sx == 0 && sy == 0
                            ? corner
                            : ComputePixelValues(sx == 0 ? x : x + sx * subStepX, ys, cap, limit,
                                                 pixelWidth, needs, &fractions);
                    const ColourValue c = colourer.colourOf(values);
                    sum.red += LinearLight(c.red);
                    sum.green += LinearLight(c.green);
                    sum.blue += LinearLight(c.blue);
                }
            }
            const double count = double(samples) * samples;
            out[f] = RoundedColour({SrgbValue(sum.red / count), SrgbValue(sum.green / count),
                                    SrgbValue(sum.blue / count)});
        }
        return true;
    }
};

// Smooth colouring without shading, one sample a pixel, through a kernel that iterates several
// points at once: the kernel's trace gives the step and z of each escape it iterated itself, which
// is all that N and NF need; the few points it hands to EscapeIndex are computed again here.
class SmoothRowPoints : public EscapePoints {
  public:
    SmoothRowPoints(const ColouredJob& job, std::int32_t row, RowClaims& more)
        : job_(job), feed_(more, row, job.width), fractions_(job.limit) {}

    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        std::int32_t row = 0;
        std::int32_t column = 0;
        if (!feed_.next(row, column)) {
            return false;
        }
        x = job_.map.x(column);
        y = job_.map.y(row);
        id = std::int64_t(row) * job_.width + column;
        return true;
    }

    void trace(std::int64_t id, std::int32_t steps, Extended zr, Extended zi) override {
        tracedId_ = id;
        tracedSteps_ = steps;
        tracedM_ = zr * zr + zi * zi;
    }

    void finish(std::int64_t id, std::int32_t index) override {
        const auto row = std::int32_t(id / job_.width);
        const auto column = std::int32_t(id % job_.width);
        PixelValues values;
        if (index == kSetColourIndex) {
            // The black of the set: N = 0.
        } else if (id == tracedId_) {
            values.n = tracedSteps_;
            values.nf = fractions_(tracedM_);
        } else {
            values = ComputePixelValues(job_.map.x(column), job_.map.y(row), job_.cap, job_.limit,
                                        job_.pixelWidth, PixelNeeds::Count, &fractions_);
        }
        tracedId_ = -1;
        feed_.finish(row, column, RoundedColour(job_.colourer.colourOf(values)));
    }

  private:
    const ColouredJob& job_;
    // The kernels keep fewer points than this unfinished at once.
    RowFeed<39> feed_;
    const SmoothFractions fractions_;
    std::int64_t tracedId_ = -1;
    std::int32_t tracedSteps_ = 0;
    Extended tracedM_ = 0;
};

}  // namespace

void RenderColouredRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                        RawPicture* raw) {
    if (bitmap.empty()) {
        return;
    }
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    const std::int32_t samples = std::clamp(view.colours.samples, 1, 4);
    if (raw != nullptr) {
        const std::size_t count = std::size_t(w) * std::size_t(h);
        raw->width = w;
        raw->height = h;
        raw->n.assign(count, 0);
        raw->nf.assign(count, 0);
        raw->de.assign(count, 0);
    }
    const PlaneMapping map = PlaneMapping::For(view, w, h);
    const ColouredJob job{map,
                          w,
                          EffectiveCap(view.maxIterations),
                          view.limit,
                          view.widthX / w,
                          samples,
                          map.stepX / samples,
                          map.stepY / samples,
                          PixelColourer(view.colours, activePalette, activeShift),
                          raw,
                          SmoothFractions(view.limit)};
    progress.nulstelling();
    const EscapeKernel kernel = ActiveEscapeKernel();
    if (raw == nullptr && samples == 1 && job.colourer.needs() == PixelNeeds::Count &&
        kernel != EscapeKernel::X87) {
        PublishRows(
            bitmap, view, progress,
            [&job, kernel](std::int32_t row, RowClaims& more, const std::atomic<bool>& stop) {
                SmoothRowPoints points(job, row, more);
                return IterateEscapesWith(kernel, points, job.cap, job.limit, stop);
            });
        return;
    }
    PublishRows(
        bitmap, view, progress,
        [&job](std::int32_t row, Colour* out, const std::atomic<bool>& stop) {
            return job.compute(row, out, stop);
        },
        samples > 1 ? PixelCost::Heavy : PixelCost::Light);
}
