#include "nucleusref.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "orbit.h"

namespace {

struct Entry {
    BigFloat x, y;
    long bits;
    WideDouble radius;
    std::int64_t maxPeriod;
    NucleusReference reference;
};

// As many views as the orbit cache keeps.
constexpr std::size_t kCacheSize = 3;
std::mutex cacheMutex;
std::vector<Entry> cache;  // most recent last

// Candidates whose Newton's method fails cost a period's steps each time: a few are enough.
constexpr int kAttempts = 4;
// A nucleus this many radii from the centre still serves as the reference: its orbit stays
// close to the pixels' for about as long as the centre's would.
constexpr double kReach = 4.0;

}  // namespace

std::optional<NucleusReference> CachedNucleusReference(const BigFloat& x, const BigFloat& y,
                                                       long bits, WideDouble radius,
                                                       std::int64_t maxPeriod,
                                                       const KeepGoing& keepGoing) {
    {
        std::lock_guard lock(cacheMutex);
        for (const Entry& e : cache) {
            if (e.bits == bits && e.radius == radius && e.maxPeriod == maxPeriod && e.x == x &&
                e.y == y && e.x.precision() == x.precision() && e.y.precision() == y.precision()) {
                return e.reference;
            }
        }
    }
    BigFloat cx = x, cy = y;
    cx.setPrecision(bits);
    cy.setPrecision(bits);
    const Minibrot m = FindMinibrot(cx, cy, radius, maxPeriod, keepGoing, kReach, kAttempts);
    if (m.status == NucleusStatus::Cancelled) {
        return std::nullopt;
    }
    NucleusReference reference;
    if (m.status == NucleusStatus::Found) {
        reference = {true, m.x, m.y, m.period, m.distance, m.size.size};
    }
    std::lock_guard lock(cacheMutex);
    if (cache.size() == kCacheSize) {
        cache.erase(cache.begin());
    }
    cache.push_back(Entry{x, y, bits, radius, maxPeriod, reference});
    return reference;
}

namespace {

struct ViewEntry {
    BigFloat x, y;
    long bits;
    WideDouble radius;
    std::int32_t cap;
    std::int64_t maxPeriod;
    Extended limit;
    NucleusReference reference;
};
std::vector<ViewEntry> viewCache;  // most recent last, under cacheMutex

}  // namespace

std::optional<NucleusReference> CachedViewReference(const BigFloat& x, const BigFloat& y, long bits,
                                                    WideDouble radius, std::int32_t cap,
                                                    std::int64_t maxPeriod, Extended limit,
                                                    const KeepGoing& keepGoing) {
    {
        std::lock_guard lock(cacheMutex);
        for (const ViewEntry& e : viewCache) {
            if (e.bits == bits && e.radius == radius && e.cap == cap && e.maxPeriod == maxPeriod &&
                e.limit == limit && e.x == x && e.y == y && e.x.precision() == x.precision() &&
                e.y.precision() == y.precision()) {
                return e.reference;
            }
        }
    }
    std::optional<NucleusReference> reference = CachedNucleusReference(
        x, y, bits, radius, maxPeriod, [&](float f) { return keepGoing(0.5f * f); });
    if (!reference) {
        return std::nullopt;
    }
    if (reference->found && radius + ldexp(reference->size, 1) < reference->distance) {
        // The centre's orbit, as far as one and a half periods: whether it escapes there.
        const std::int32_t probe = std::int32_t(
            std::min<std::int64_t>(std::max(cap, 1), reference->period + reference->period / 2));
        BigFloat cx = x, cy = y;
        cx.setPrecision(bits);
        cy.setPrecision(bits);
        const std::shared_ptr<const ReferenceOrbit> orbit = ComputeReferenceOrbit(
            cx, cy, bits, probe, limit, [&](float f) { return keepGoing(0.5f + 0.5f * f); });
        if (!orbit) {
            return std::nullopt;
        }
        // An orbit ends at its escape, or at the probe's end or its length (not beyond the limit).
        const Extended re = orbit->re.back();
        const Extended im = orbit->im.back();
        if (orbit->length() > 1 && !(re * re + im * im <= limit)) {
            reference.emplace();
        }
    }
    std::lock_guard lock(cacheMutex);
    if (viewCache.size() == kCacheSize) {
        viewCache.erase(viewCache.begin());
    }
    viewCache.push_back(ViewEntry{x, y, bits, radius, cap, maxPeriod, limit, *reference});
    return reference;
}

void ClearNucleusReferenceCache() {
    std::lock_guard lock(cacheMutex);
    cache.clear();
    viewCache.clear();
}
