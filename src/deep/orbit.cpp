#include "orbit.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr std::int32_t kStepsPerReport = 4096;

struct CacheEntry {
    BigFloat x, y;
    long bits;
    std::int32_t cap;
    Extended limit;
    std::shared_ptr<const ReferenceOrbit> orbit;
};

// The last few views: enough for the three passes, an export and a step back in history.
constexpr std::size_t kCacheSize = 3;
std::mutex cacheMutex;
std::vector<CacheEntry> cache;  // most recent last

}  // namespace

std::shared_ptr<const ReferenceOrbit> ComputeReferenceOrbit(
    const BigFloat& x, const BigFloat& y, long bits, std::int32_t cap, Extended limit,
    const std::function<bool(float fraction)>& keepGoing) {
    auto orbit = std::make_shared<ReferenceOrbit>();
    orbit->bits = bits;
    const std::int64_t longest =
        std::min<std::int64_t>(std::int64_t(std::max(cap, 1)) + 2, kMaxOrbitLength);
    const mpfr_prec_t prec = mpfr_prec_t(bits);
    mpfr_t zr, zi, cr, ci, r2, i2, t;
    for (mpfr_ptr v : {zr, zi, cr, ci, r2, i2, t}) {
        mpfr_init2(v, prec);
    }
    mpfr_set(cr, x.get(), MPFR_RNDN);
    mpfr_set(ci, y.get(), MPFR_RNDN);
    mpfr_set_zero(zr, 1);
    mpfr_set_zero(zi, 1);
    orbit->re.reserve(std::size_t(std::min<std::int64_t>(longest, 1 << 16)));
    orbit->im.reserve(orbit->re.capacity());
    bool stopped = false;
    for (std::int64_t m = 0;; ++m) {
        const Extended re = mpfr_get_ld(zr, MPFR_RNDN);
        const Extended im = mpfr_get_ld(zi, MPFR_RNDN);
        orbit->re.push_back(re);
        orbit->im.push_back(im);
        // Z_0 = 0 is never tested: every pixel takes its first step from the reference, so the
        // orbit always holds Z_1 (a negative limit would otherwise end it at Z_0).
        if (m + 1 >= longest ||
            (m > 0 && (limit < re * re + im * im || !std::isfinite(re * re + im * im)))) {
            break;
        }
        if (m % kStepsPerReport == 0 && !keepGoing(float(double(m) / double(longest)))) {
            stopped = true;
            break;
        }
        // z := z^2 + c as (zr^2 - zi^2 + cr) + (2 zr zi + ci) i
        mpfr_sqr(r2, zr, MPFR_RNDN);
        mpfr_sqr(i2, zi, MPFR_RNDN);
        mpfr_mul(t, zr, zi, MPFR_RNDN);
        mpfr_mul_2ui(t, t, 1, MPFR_RNDN);
        mpfr_add(zi, t, ci, MPFR_RNDN);
        mpfr_sub(t, r2, i2, MPFR_RNDN);
        mpfr_add(zr, t, cr, MPFR_RNDN);
    }
    for (mpfr_ptr v : {zr, zi, cr, ci, r2, i2, t}) {
        mpfr_clear(v);
    }
    if (stopped) {
        return nullptr;
    }
    if (std::int64_t(orbit->re.size()) == kMaxOrbitLength &&
        std::int64_t(std::max(cap, 1)) + 2 > kMaxOrbitLength) {
        // Cut short by the length, not by an escape or the cap: a pixel that reaches the end
        // goes on from Z_0 with its whole value, which keeps its offset dc only while that value
        // is small. End at the orbit's closest pass by 0 (the last of the closest), as a
        // periodic reference ends near 0 after one period.
        std::size_t end = 1;
        Extended closest = INFINITY;
        for (std::size_t m = 1; m < orbit->re.size(); ++m) {
            const Extended mag = orbit->re[m] * orbit->re[m] + orbit->im[m] * orbit->im[m];
            if (mag <= closest) {
                closest = mag;
                end = m;
            }
        }
        orbit->re.resize(end + 1);
        orbit->im.resize(end + 1);
        orbit->re.shrink_to_fit();
        orbit->im.shrink_to_fit();
    }
    FillDoubleCopies(*orbit);
    return orbit;
}

void FillDoubleCopies(ReferenceOrbit& orbit) {
    const std::size_t n = orbit.re.size();
    orbit.reD.resize(n);
    orbit.imD.resize(n);
    orbit.fitsDouble = true;
    constexpr Extended kDoubleMax = std::numeric_limits<double>::max();
    for (std::size_t m = 0; m < n; ++m) {
        orbit.fitsDouble = orbit.fitsDouble && std::fabs(orbit.re[m]) < kDoubleMax / 4 &&
                           std::fabs(orbit.im[m]) < kDoubleMax / 4;
        orbit.reD[m] = double(orbit.re[m]);
        orbit.imD[m] = double(orbit.im[m]);
    }
}

std::shared_ptr<const ReferenceOrbit> CachedReferenceOrbit(const BigFloat& x, const BigFloat& y,
                                                           long bits, std::int32_t cap,
                                                           Extended limit, const ViewState& view,
                                                           ProgressReport& progress,
                                                           OrbitStore* store) {
    {
        std::lock_guard lock(cacheMutex);
        for (const CacheEntry& e : cache) {
            if (e.bits == bits && e.cap == cap && e.limit == limit && e.x == x && e.y == y &&
                e.x.precision() == x.precision() && e.y.precision() == y.precision()) {
                return e.orbit;
            }
        }
    }
    const auto compute = [&]() {
        return ComputeReferenceOrbit(x, y, bits, cap, limit, [&view, &progress](float fraction) {
            progress.updateinfovalue(fraction);
            return view.drawState == dsDrawing && breakRequested == 0;
        });
    };
    const std::shared_ptr<const ReferenceOrbit> orbit =
        store != nullptr ? store->orbitFor(OrbitKey{x, y, bits, cap, limit}, compute) : compute();
    if (orbit) {
        std::lock_guard lock(cacheMutex);
        if (cache.size() == kCacheSize) {
            cache.erase(cache.begin());
        }
        cache.push_back(CacheEntry{x, y, bits, cap, limit, orbit});
    }
    return orbit;
}

std::uint64_t ReferenceOrbitCacheBytes() {
    std::lock_guard lock(cacheMutex);
    std::uint64_t bytes = 0;
    for (const CacheEntry& e : cache) {
        bytes += std::uint64_t(e.orbit->length()) * kOrbitBytesPerPoint;
    }
    return bytes;
}

void ClearReferenceOrbitCache() {
    std::lock_guard lock(cacheMutex);
    cache.clear();
}
