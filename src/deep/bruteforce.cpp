#include "bruteforce.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

#include "palette.h"
#include "rowsupply.h"

namespace {

// c = centre + (dx, dy), z = c and the limit, each in the variables' own precision (t is scratch).
template <class Offset>
void Start(const DeepCentre& centre, Offset dx, Offset dy, Extended limit, mpfr_t cr, mpfr_t ci,
           mpfr_t zr, mpfr_t zi, mpfr_t lim, mpfr_t t) {
    const auto set = [t](Offset value) {
        if constexpr (std::is_same_v<Offset, Extended>) {
            mpfr_set_ld(t, value, MPFR_RNDN);
        } else {
            value.toMpfr(t);
        }
    };
    set(dx);
    mpfr_add(cr, centre.x.get(), t, MPFR_RNDN);
    set(dy);
    mpfr_add(ci, centre.y.get(), t, MPFR_RNDN);
    mpfr_set_ld(lim, limit, MPFR_RNDN);
    mpfr_set(zr, cr, MPFR_RNDN);
    mpfr_set(zi, ci, MPFR_RNDN);
}

// One step z <- z^2 + c, each operation rounded at the variables' precision; leaves |z|^2 in t
// (r2, i2 are scratch).
void Step(mpfr_t zr, mpfr_t zi, mpfr_t cr, mpfr_t ci, mpfr_t r2, mpfr_t i2, mpfr_t t) {
    mpfr_sqr(r2, zr, MPFR_RNDN);
    mpfr_sqr(i2, zi, MPFR_RNDN);
    mpfr_mul(t, zr, zi, MPFR_RNDN);
    mpfr_mul_2ui(t, t, 1, MPFR_RNDN);
    mpfr_add(zi, t, ci, MPFR_RNDN);
    mpfr_sub(t, r2, i2, MPFR_RNDN);
    mpfr_add(zr, t, cr, MPFR_RNDN);
    mpfr_sqr(r2, zr, MPFR_RNDN);
    mpfr_sqr(i2, zi, MPFR_RNDN);
    mpfr_add(t, r2, i2, MPFR_RNDN);
}

}  // namespace

namespace {

template <class Offset>
std::int32_t IndexAt(const DeepCentre& centre, Offset dx, Offset dy, std::int32_t maxIterations,
                     Extended limit, long bits) {
    const std::int32_t cap = std::max(maxIterations, 1);
    const mpfr_prec_t prec = mpfr_prec_t(bits);
    mpfr_t cr, ci, zr, zi, r2, i2, t, lim;
    for (mpfr_ptr v : {cr, ci, zr, zi, r2, i2, t, lim}) {
        mpfr_init2(v, prec);
    }
    Start(centre, dx, dy, limit, cr, ci, zr, zi, lim, t);
    std::int32_t result = kSetColourIndex;
    for (std::int32_t i = 1;; ++i) {
        Step(zr, zi, cr, ci, r2, i2, t);
        if (mpfr_greater_p(t, lim)) {
            result = i == cap ? kSetColourIndex : i % 48;
            break;
        }
        if (i == cap) {
            break;
        }
    }
    for (mpfr_ptr v : {cr, ci, zr, zi, r2, i2, t, lim}) {
        mpfr_clear(v);
    }
    return result;
}

}  // namespace

std::int32_t BruteForceIndex(const DeepCentre& centre, Extended dx, Extended dy,
                             std::int32_t maxIterations, Extended limit, long bits) {
    return IndexAt(centre, dx, dy, maxIterations, limit, bits);
}

std::int32_t BruteForceIndex(const DeepCentre& centre, WideDouble dx, WideDouble dy,
                             std::int32_t maxIterations, Extended limit, long bits) {
    return IndexAt(centre, dx, dy, maxIterations, limit, bits);
}

PixelValues BruteForceValues(const DeepCentre& centre, Extended dx, Extended dy,
                             std::int32_t maxIterations, Extended limit, Extended pixelWidth,
                             long bits) {
    const std::int32_t cap = std::max(maxIterations, 1);
    const mpfr_prec_t prec = mpfr_prec_t(bits);
    mpfr_t cr, ci, zr, zi, dr, di, r2, i2, t, u, lim, scale;
    for (mpfr_ptr v : {cr, ci, zr, zi, dr, di, r2, i2, t, u, lim, scale}) {
        mpfr_init2(v, prec);
    }
    Start(centre, dx, dy, limit, cr, ci, zr, zi, lim, t);
    // dz/dc times the pixel width, so that it stays within 80-bit range when converted.
    mpfr_set_ld(scale, pixelWidth, MPFR_RNDN);
    mpfr_set(dr, scale, MPFR_RNDN);
    mpfr_set_ui(di, 0, MPFR_RNDN);
    PixelValues values;
    for (std::int32_t i = 1;; ++i) {
        // dz <- 2 z dz + 1 with the old z.
        mpfr_mul(t, zr, dr, MPFR_RNDN);
        mpfr_mul(u, zi, di, MPFR_RNDN);
        mpfr_sub(t, t, u, MPFR_RNDN);
        mpfr_mul(u, zr, di, MPFR_RNDN);
        mpfr_mul(di, zi, dr, MPFR_RNDN);
        mpfr_add(di, di, u, MPFR_RNDN);
        mpfr_mul_2ui(di, di, 1, MPFR_RNDN);
        mpfr_mul_2ui(dr, t, 1, MPFR_RNDN);
        mpfr_add(dr, dr, scale, MPFR_RNDN);

        Step(zr, zi, cr, ci, r2, i2, t);
        if (mpfr_greater_p(t, lim)) {
            const Extended m = mpfr_get_ld(t, MPFR_RNDN);
            if (i != cap && !std::isinf(m)) {
                values.n = i;
                values.nf = SmoothFraction(m, limit);
                SetDerivativeValues(values, mpfr_get_ld(zr, MPFR_RNDN), mpfr_get_ld(zi, MPFR_RNDN),
                                    m, mpfr_get_ld(dr, MPFR_RNDN), mpfr_get_ld(di, MPFR_RNDN), 1);
            }
            break;
        }
        if (i == cap) {
            break;
        }
    }
    for (mpfr_ptr v : {cr, ci, zr, zi, dr, di, r2, i2, t, u, lim, scale}) {
        mpfr_clear(v);
    }
    return values;
}

long BruteForceBits(const ViewState& view, const DeepCentre& centre, std::int32_t width,
                    std::int32_t height) {
    if (view.HasExactExtents()) {
        const WideDouble step = DeepExtents::Of(view).step(width, height);
        return CentrePrecisionBelow(
                   std::max(std::fabs(centre.x.toExtended()), std::fabs(centre.y.toExtended())),
                   step.ilogb()) +
               64 + 64;
    }
    return centre.precisionFor(view.widthX, view.heightY, width, height) + 64 + 64;
}

void RenderRowsBruteForce(Bitmap& bitmap, const ViewState& view, const DeepCentre& centre,
                          ProgressReport& progress, long bits) {
    if (bitmap.empty()) {
        return;
    }
    const std::int32_t w = bitmap.width();
    const DeepMapping map = DeepMapping::For(view, w, bitmap.height());
    std::optional<WideMapping> wideMap;
    if (view.HasExactExtents()) {
        wideMap = WideMapping::For(view, PixelWindow{w, bitmap.height(), 0, 0});
    }
    const std::int32_t cap = view.maxIterations;
    const Extended limit = view.limit;
    const Palette palette = activePalette;
    progress.nulstelling();
    PublishRows(
        bitmap, view, progress,
        [&](std::int32_t row, Colour* out, const std::atomic<bool>& stop) {
            for (std::int32_t f = 0; f < w; ++f) {
                if (stop.load(std::memory_order_relaxed)) {
                    return false;
                }
                const std::int32_t index =
                    wideMap ? BruteForceIndex(centre, wideMap->dx(f), wideMap->dy(row), cap, limit,
                                              bits)
                            : BruteForceIndex(centre, map.dx(f), map.dy(row), cap, limit, bits);
                out[f] = palette[std::size_t(index)];
            }
            return true;
        },
        PixelCost::Heavy);
}
