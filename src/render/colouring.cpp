#include "colouring.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <new>

#include <immintrin.h>

#include "escape.h"
#include "escape_kernel.h"
#include "render.h"
#include "rowsupply.h"

namespace {

constexpr double kReliefHeight = 1.5;

// The upper left of the picture: the imaginary part grows downward.
const double kLightX = -std::sqrt(0.5);
const double kLightY = -std::sqrt(0.5);

// The position in [0, 1) of the smooth count mu on a gradient's cycle.
[[gnu::always_inline]] inline double PositionOnCycle(double mu, double shift, double cycle,
                                                     double offset) {
    double u = (mu + shift) / cycle + offset;
    u -= std::floor(u);
    return u < 1 ? u : 0.0;  // a value just below a whole number rounded up to it: 0
}

// The positions of size smooth counts n[k] + nf[k], four at a time where the processor has AVX2
// (the same operations in wider registers, the floor without a call, so the same results).
void PositionsPlain(const std::int32_t* n, const double* nf, double* u, std::size_t size,
                    double shift, double cycle, double offset) {
    for (std::size_t k = 0; k < size; ++k) {
        u[k] = PositionOnCycle(n[k] + nf[k], shift, cycle, offset);
    }
}
[[gnu::target("avx2")]] void PositionsAvx2(const std::int32_t* n, const double* nf, double* u,
                                           std::size_t size, double shift, double cycle,
                                           double offset) {
    const __m256d shifts = _mm256_set1_pd(shift);
    const __m256d cycles = _mm256_set1_pd(cycle);
    const __m256d offsets = _mm256_set1_pd(offset);
    const __m256d ones = _mm256_set1_pd(1);
    std::size_t k = 0;
    for (; k + 4 <= size; k += 4) {
        const __m128i steps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + k));
        const __m256d mu = _mm256_add_pd(_mm256_cvtepi32_pd(steps), _mm256_loadu_pd(nf + k));
        __m256d v = _mm256_add_pd(_mm256_div_pd(_mm256_add_pd(mu, shifts), cycles), offsets);
        v = _mm256_sub_pd(v, _mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        v = _mm256_and_pd(v, _mm256_cmp_pd(v, ones, _CMP_LT_OQ));  // u < 1 ? u : 0, NaN 0
        _mm256_storeu_pd(u + k, v);
    }
    PositionsPlain(n + k, nf + k, u + k, size - k, shift, cycle, offset);
}
void PositionsOnCycle(const std::int32_t* n, const double* nf, double* u, std::size_t size,
                      double shift, double cycle, double offset) {
    // The processor is asked on the first call, not by the loader (see pixelvalues.cpp).
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? PositionsAvx2 : PositionsPlain)(n, nf, u, size, shift, cycle, offset);
}

}  // namespace

PixelColourer::PixelColourer(const ColourSettings& settings, const Palette& palette,
                             std::int32_t shift)
    : settings_(settings), palette_(palette), shift_(shift), cycle_(settings.gradient) {}

PixelNeeds PixelColourer::needs() const {
    return settings_.distanceShading || settings_.relief ? PixelNeeds::Derivative
                                                         : PixelNeeds::Count;
}

ColourValue PixelColourer::colourOf(const PixelValues& values) const {
    return colour(values);
}

void PixelColourer::colourAll(const PixelValues* values, ColourValue* colours,
                              std::size_t count) const {
    for (std::size_t k = 0; k < count; ++k) {
        colours[k] = colour(values[k]);
    }
}

void PixelColourer::smoothColours(const std::int32_t* n, const double* nf, Colour* out,
                                  std::size_t count) const {
    // The positions first, several at once, then the lookups and blends one pixel at a time.
    constexpr std::size_t kChunk = 64;
    std::array<double, kChunk> u;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t size = std::min(kChunk, count - first);
        PositionsOnCycle(n + first, nf + first, u.data(), size, shift_, settings_.cycle,
                         settings_.offset);
        for (std::size_t k = 0; k < size; ++k) {
            out[first + k] =
                n[first + k] == 0 ? RoundedColour({0, 0, 0}) : RoundedColour(cycle_.at(u[k]));
        }
    }
}

// Inline in both callers above: a colour returned from a call would be read back in pieces
// other than those written, which the processor cannot forward.
[[gnu::always_inline]] inline ColourValue PixelColourer::colour(const PixelValues& values) const {
    if (values.n == 0) {
        return {0, 0, 0};
    }
    ColourValue colour;
    if (settings_.colouring == Colouring::Bands) {
        const Colour c = palette_[values.n % 48];
        colour = {double(RedOf(c)), double(GreenOf(c)), double(BlueOf(c))};
    } else {
        colour = cycle_.at(
            PositionOnCycle(values.n + values.nf, shift_, settings_.cycle, settings_.offset));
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

// A function on [0, 1] from a table of 4096 steps, linearly interpolated between them.
class InterpolatedTable {
  public:
    template <typename Function>
    explicit InterpolatedTable(Function f) {
        for (int k = 0; k <= kSteps; ++k) {
            table_[std::size_t(k)] = f(double(k) / kSteps);
        }
    }
    double operator()(double u) const {
        const double at = std::clamp(u, 0.0, 1.0) * kSteps;
        const auto k = std::min(int(at), kSteps - 1);
        const double t = at - k;
        return table_[std::size_t(k)] + t * (table_[std::size_t(k) + 1] - table_[std::size_t(k)]);
    }

  private:
    static constexpr int kSteps = 4096;
    std::array<double, kSteps + 1> table_;
};

// The averages of samples convert every channel of every sample to linear light and each
// channel of the average back, where pow costs more than the rest of a pixel's colouring.
// LinearLight of srgb at srgb / 255: off by less than 1e-6 of full scale.
const InterpolatedTable& LinearLightTable() {
    static const InterpolatedTable table([](double u) { return LinearLight(255 * u); });
    return table;
}

// SrgbValue of linear light at its square root, which smooths the curve's steep start: off by at
// most 3e-4 of a step of the 0-255 scale (where the curve's straight start meets its power).
const InterpolatedTable& SrgbValueTable() {
    static const InterpolatedTable table([](double root) { return SrgbValue(root * root); });
    return table;
}

}  // namespace

Colour ColouredRows::average(const ColourValue* colours) const {
    const std::int32_t count = samples * samples;
    const InterpolatedTable& linear = LinearLightTable();
    ColourValue sum;
    for (std::int32_t k = 0; k < count; ++k) {
        sum.red += linear(colours[k].red / 255);
        sum.green += linear(colours[k].green / 255);
        sum.blue += linear(colours[k].blue / 255);
    }
    const InterpolatedTable& srgb = SrgbValueTable();
    const auto back = [&srgb, count](double total) {
        return srgb(std::sqrt(std::max(total / count, 0.0)));
    };
    return RoundedColour({back(sum.red), back(sum.green), back(sum.blue)});
}

void PrepareRawPicture(RawPicture* raw, std::int32_t width, std::int32_t height) {
    if (raw == nullptr) {
        return;
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    raw->width = width;
    raw->height = height;
    raw->n.assign(count, 0);
    raw->nf.assign(count, 0);
    raw->de.assign(count, 0);
}

namespace {

struct ColouredJob {
    PlaneMapping map;
    std::int32_t cap;
    Extended limit;
    Extended pixelWidth;
    Extended subStepX;
    Extended subStepY;
    ColouredRows rows;
    SmoothFractions fractions;

    std::int32_t width() const { return rows.width; }
    std::int32_t samples() const { return rows.samples; }
    const PixelColourer& colourer() const { return rows.colourer; }

    // The sub-points of a pixel: a grid from its top-left corner (the pixel's own point).
    Extended subX(std::int32_t column, std::int32_t sx) const {
        return sx == 0 ? map.x(column) : map.x(column) + sx * subStepX;
    }
    Extended subY(std::int32_t row, std::int32_t sy) const {
        return sy == 0 ? map.y(row) : map.y(row) + sy * subStepY;
    }

    // A row as ColouredRows::compute gives it, in batches of pixels: the loop runs over every
    // sample of a batch first, then the batch is coloured. Apart from the loop, the logarithms,
    // divisions and lookups of one pixel wait on one another; those of a batch's many pixels
    // overlap.
    bool compute(std::int32_t row, Colour* out, const std::atomic<bool>& stop) const {
        if (samples() == 1 && rows.raw == nullptr && colourer().smoothOnly()) {
            return computeSmooth(row, out, stop);
        }
        const PixelNeeds needs = rows.needs();
        const std::int32_t perPixel = samples() * samples();
        const std::int32_t batchPixels = kBatch / perPixel;
        const std::size_t rowStart = std::size_t(row) * std::size_t(width());
        std::array<PixelEscape, kBatch> escapes;
        std::array<PixelValues, kBatch> values;
        std::array<ColourValue, kBatch> colours;
        // The sub-points' rows, as subY gives them.
        std::array<Extended, 4> ys;
        for (std::int32_t sy = 0; sy < samples(); ++sy) {
            ys[std::size_t(sy)] = subY(row, sy);
        }
        for (std::int32_t first = 0; first < width(); first += batchPixels) {
            const std::int32_t pixels = std::min(batchPixels, width() - first);
            PixelEscape* escape = escapes.data();
            for (std::int32_t p = 0; p < pixels; ++p) {
                if (stop.load(std::memory_order_relaxed)) {
                    return false;
                }
                const Extended x = map.x(first + p);
                for (std::int32_t sy = 0; sy < samples(); ++sy) {
                    for (std::int32_t sx = 0; sx < samples(); ++sx) {
                        // Constructed in place: a copy would read the 80-bit values back in
                        // pieces other than those written, which the processor cannot forward.
                        ::new (static_cast<void*>(escape++))
                            PixelEscape(ComputePixelEscape(sx == 0 ? x : x + sx * subStepX,
                                                           ys[std::size_t(sy)], cap, limit, needs));
                    }
                }
            }
            const std::size_t count = std::size_t(pixels * perPixel);
            FinishPixelValues(escapes.data(), values.data(), count, fractions, pixelWidth, needs);
            colourer().colourAll(values.data(), colours.data(), count);
            for (std::int32_t p = 0; p < pixels; ++p) {
                const std::size_t sample = std::size_t(p * perPixel);  // the pixel's own point
                rows.keepRaw(rowStart + std::size_t(first + p), values[sample]);
                out[first + p] = rows.pixelColour(&colours[sample]);
            }
        }
        return true;
    }

    // Smooth colouring without shading, one sample a pixel, nothing kept: the same steps, but
    // of each pixel only N and |z|^2 in plain arrays, and the colours written straight into the
    // row, as cheap beside the loop as the bands' lookup can be made.
    bool computeSmooth(std::int32_t row, Colour* out, const std::atomic<bool>& stop) const {
        std::array<std::int32_t, kBatch> n;
        std::array<double, kBatch> m;  // |z|^2 at the escape, 2 where it does not matter
        std::array<double, kBatch> nf;
        // Escapes whose |z|^2 does not fit a double (a limit or view near the range's end).
        std::array<std::int32_t, kBatch> far;
        std::array<Extended, kBatch> farM;
        const Extended y = map.y(row);
        for (std::int32_t first = 0; first < width(); first += kBatch) {
            const std::int32_t pixels = std::min(kBatch, width() - first);
            std::size_t farCount = 0;
            for (std::int32_t p = 0; p < pixels; ++p) {
                if (stop.load(std::memory_order_relaxed)) {
                    return false;
                }
                const Extended x = map.x(first + p);
                const auto at = std::size_t(p);
                m[at] = 2;
                n[at] = KnownNotToEscape(x, y, cap, limit)
                            ? 0
                            : EscapeLoop(
                                  x, y, cap, limit,
                                  [&](std::int32_t i, Extended z2) {
                                      if (i == cap || std::isinf(z2)) {
                                          return 0;  // the black of the set: N = 0
                                      }
                                      if (SmoothFractions::InDouble(z2)) {
                                          m[at] = double(z2);
                                      } else {
                                          far[farCount] = p;
                                          farM[farCount++] = z2;
                                      }
                                      return i;
                                  },
                                  0);
            }
            const auto count = std::size_t(pixels);
            fractions.ofDoubles(m.data(), nf.data(), count);
            for (std::size_t k = 0; k < farCount; ++k) {
                nf[std::size_t(far[k])] = fractions(farM[k]);
            }
            colourer().smoothColours(n.data(), nf.data(), out + first, count);
        }
        return true;
    }

    // The samples computed before they are coloured: at least one pixel of 4 x 4.
    static constexpr std::int32_t kBatch = 256;
};

// What a kernel's traces tell of the point it finishes next: the step and z of an escape it
// iterated itself, which is all that N and NF need, and dz/dc for shading when the AVX-512 kernel
// carried it (traceDerivative).
class TracedEscape {
  public:
    TracedEscape(const ColouredJob& job, const SmoothFractions& fractions)
        : job_(job), fractions_(fractions), needs_(job.rows.needs()) {}

    PixelNeeds needs() const { return needs_; }

    void derivative(std::int64_t id, Extended dr, Extended di) {
        derivativeId_ = id;
        dr_ = dr;
        di_ = di;
    }
    void trace(std::int64_t id, std::int32_t steps, Extended zr, Extended zi) {
        id_ = id;
        steps_ = steps;
        zr_ = zr;
        zi_ = zi;
        m_ = zr * zr + zi * zi;
    }

    // The values of the point id (at x + y i) that the kernel finished with this palette index:
    // from the traces where they tell enough, else computed again.
    PixelValues values(std::int64_t id, std::int32_t index, Extended x, Extended y) {
        const bool derivative = needs_ == PixelNeeds::Derivative;
        PixelValues values;
        if (index == kSetColourIndex) {
            // The black of the set: N = 0.
        } else if (id == id_ && (!derivative || id == derivativeId_)) {
            values.n = steps_;
            values.nf = job_.colourer().readsFraction() ? fractions_(m_) : 0.0;
            if (derivative) {
                SetDerivativeValues(values, zr_, zi_, m_, dr_, di_, job_.pixelWidth);
            }
        } else {
            values = ComputePixelValues(x, y, job_.cap, job_.limit, job_.pixelWidth, needs_,
                                        &fractions_);
        }
        id_ = -1;
        derivativeId_ = -1;
        return values;
    }

  private:
    const ColouredJob& job_;
    const SmoothFractions& fractions_;
    const PixelNeeds needs_;
    std::int64_t id_ = -1;
    std::int32_t steps_ = 0;
    Extended zr_ = 0;
    Extended zi_ = 0;
    Extended m_ = 0;
    std::int64_t derivativeId_ = -1;
    Extended dr_ = 0;
    Extended di_ = 0;
};

// Smooth colouring or shading, one sample a pixel, through a kernel that iterates several points
// at once (shading only through the AVX-512 kernel, which carries the derivative).
class SmoothRowPoints : public EscapePoints {
  public:
    SmoothRowPoints(const ColouredJob& job, std::int32_t row, RowClaims& more)
        : job_(job),
          feed_(more, row, job.width()),
          fractions_(job.limit),
          traced_(job, fractions_) {}

    bool wantsDerivative() const override { return traced_.needs() == PixelNeeds::Derivative; }

    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        std::int32_t row = 0;
        std::int32_t column = 0;
        if (!feed_.next(row, column)) {
            return false;
        }
        x = job_.map.x(column);
        y = job_.map.y(row);
        id = std::int64_t(row) * job_.width() + column;
        return true;
    }

    void traceDerivative(std::int64_t id, Extended dr, Extended di) override {
        traced_.derivative(id, dr, di);
    }

    void trace(std::int64_t id, std::int32_t steps, Extended zr, Extended zi) override {
        traced_.trace(id, steps, zr, zi);
    }

    void finish(std::int64_t id, std::int32_t index) override {
        const auto row = std::int32_t(id / job_.width());
        const auto column = std::int32_t(id % job_.width());
        const PixelValues values = traced_.values(id, index, job_.map.x(column), job_.map.y(row));
        feed_.finish(row, column, RoundedColour(job_.colourer().colourOf(values)));
    }

  private:
    const ColouredJob& job_;
    // The kernels keep fewer points than this unfinished at once.
    RowFeed<39> feed_;
    const SmoothFractions fractions_;
    TracedEscape traced_;
};

// Several samples a pixel, through a kernel that iterates several points at once (shaded only
// through the AVX-512 kernel): the sub-points of the rows' pixels are handed out one pixel after
// another, their colours kept in their places, and each pixel averaged once its last sample is in.
class SampledRowPoints : public EscapePoints {
  public:
    SampledRowPoints(const ColouredJob& job, std::int32_t row, RowClaims& more)
        : job_(job),
          more_(more),
          perPixel_(job.samples() * job.samples()),
          fractions_(job.limit),
          traced_(job, fractions_) {
        open(row);
    }

    bool wantsDerivative() const override { return traced_.needs() == PixelNeeds::Derivative; }

    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        while (column_ == job_.width()) {
            if (openCount_ == open_.size()) {
                return false;
            }
            const std::int32_t claimed = more_.claim();
            if (claimed < 0) {
                return false;
            }
            open(claimed);
        }
        x = job_.subX(column_, sample_ % job_.samples());
        y = job_.subY(row_, sample_ / job_.samples());
        id = (std::int64_t(row_) * job_.width() + column_) * perPixel_ + sample_;
        if (++sample_ == perPixel_) {
            sample_ = 0;
            ++column_;
        }
        return true;
    }

    void traceDerivative(std::int64_t id, Extended dr, Extended di) override {
        traced_.derivative(id, dr, di);
    }

    void trace(std::int64_t id, std::int32_t steps, Extended zr, Extended zi) override {
        traced_.trace(id, steps, zr, zi);
    }

    void finish(std::int64_t id, std::int32_t index) override {
        const std::int64_t pixel = id / perPixel_;
        const auto sample = std::int32_t(id % perPixel_);
        const auto row = std::int32_t(pixel / job_.width());
        const auto column = std::int32_t(pixel % job_.width());
        const PixelValues values =
            traced_.values(id, index, job_.subX(column, sample % job_.samples()),
                           job_.subY(row, sample / job_.samples()));
        for (std::size_t k = 0; k < openCount_; ++k) {
            OpenRow& open = open_[k];
            if (open.row != row) {
                continue;
            }
            const std::size_t first = std::size_t(column) * std::size_t(perPixel_);
            open.colours[first + std::size_t(sample)] = job_.colourer().colourOf(values);
            if (++open.done[std::size_t(column)] == perPixel_) {
                open.out[column] = job_.rows.average(&open.colours[first]);
                if (--open.unfinished == 0) {
                    more_.complete(row);
                    std::swap(open, open_[--openCount_]);
                }
            }
            return;
        }
    }

  private:
    struct OpenRow {
        std::int32_t row = 0;
        Colour* out = nullptr;
        std::int32_t unfinished = 0;
        std::vector<ColourValue> colours;
        std::vector<std::int32_t> done;
    };

    void open(std::int32_t row) {
        row_ = row;
        column_ = 0;
        sample_ = 0;
        OpenRow& open = open_[openCount_++];
        open.row = row;
        open.out = more_.buffer(row);
        open.unfinished = job_.width();
        open.colours.assign(std::size_t(job_.width()) * std::size_t(perPixel_), {});
        open.done.assign(std::size_t(job_.width()), 0);
    }

    const ColouredJob& job_;
    RowClaims& more_;
    const std::int32_t perPixel_;
    const SmoothFractions fractions_;
    std::int32_t row_ = 0;
    std::int32_t column_ = 0;
    std::int32_t sample_ = 0;
    // The kernels keep fewer than 39 points unfinished at once, so no more rows are open.
    std::array<OpenRow, 40> open_;
    std::size_t openCount_ = 0;
    TracedEscape traced_;
};

}  // namespace

void RenderColouredRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                        RawPicture* raw, const std::optional<PixelWindow>& window) {
    RenderColouredRows(bitmap, view, view.colours, progress, raw, window);
}

void RenderColouredRows(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                        ProgressReport& progress, RawPicture* raw,
                        const std::optional<PixelWindow>& window) {
    if (bitmap.empty()) {
        return;
    }
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    const std::int32_t samples = std::clamp(colours.samples, 1, 4);
    PrepareRawPicture(raw, w, h);
    const PixelWindow whole = window.value_or(PixelWindow{w, h, 0, 0});
    const PlaneMapping map = PlaneMapping::For(view, whole);
    const ColouredJob job{map,
                          EffectiveCap(view.maxIterations),
                          view.limit,
                          view.widthX / whole.fullWidth,
                          map.stepX / samples,
                          map.stepY / samples,
                          {w, samples, PixelColourer(colours, activePalette, activeShift), raw},
                          SmoothFractions(view.limit)};
    progress.nulstelling();
    const EscapeKernel kernel = KernelForPicture(map.grid(w, h), view.maxIterations, view.limit);
    // Of the kernels only AVX-512 carries the derivative, and raw data take the plain rows.
    const bool throughKernel = job.rows.needs() == PixelNeeds::Count
                                   ? kernel != EscapeKernel::X87
                                   : kernel == EscapeKernel::Avx512 && raw == nullptr;
    if (throughKernel) {
        PublishRows(
            bitmap, view, progress,
            [&job, kernel](std::int32_t row, RowClaims& more, const std::atomic<bool>& stop) {
                if (job.samples() > 1) {
                    SampledRowPoints points(job, row, more);
                    return IterateEscapesWith(kernel, points, job.cap, job.limit, stop);
                }
                SmoothRowPoints points(job, row, more);
                return IterateEscapesWith(kernel, points, job.cap, job.limit, stop);
            },
            samples > 1 ? PixelCost::Heavy : PixelCost::Light);
        return;
    }
    PublishRows(
        bitmap, view, progress,
        [&job](std::int32_t row, Colour* out, const std::atomic<bool>& stop) {
            return job.compute(row, out, stop);
        },
        samples > 1 ? PixelCost::Heavy : PixelCost::Light);
}
