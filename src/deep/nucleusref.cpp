#include "nucleusref.h"

#include <mutex>
#include <vector>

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
        reference = {true, m.x, m.y, m.period};
    }
    std::lock_guard lock(cacheMutex);
    if (cache.size() == kCacheSize) {
        cache.erase(cache.begin());
    }
    cache.push_back(Entry{x, y, bits, radius, maxPeriod, reference});
    return reference;
}

void ClearNucleusReferenceCache() {
    std::lock_guard lock(cacheMutex);
    cache.clear();
}
