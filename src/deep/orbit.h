#pragma once
// The reference orbit of a deep view: the iteration at the view's centre computed in MPFR and
// kept as Extended (and double) values, computed once per view and shared by every drawing of
// the same centre, precision, cap and limit.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bigfloat.h"
#include "progress.h"
#include "viewstate.h"

// Z_0 = 0, Z_1 = C, Z_{m+1} = Z_m^2 + C: the pixel iteration z_i (started at z_0 = c) follows
// Z_{i+1}. The orbit ends at the first Z whose |Z|^2 exceeds the limit, or at Z_{cap+1};
// when neither comes within kMaxOrbitLength entries, at the last of its points closest to 0
// among those.
struct ReferenceOrbit {
    std::vector<Extended> re, im;
    // The same values as double; only meaningful when fitsDouble.
    std::vector<double> reD, imD;
    bool fitsDouble = true;
    long bits = 0;  // the precision it was computed at

    std::int32_t length() const { return std::int32_t(re.size()); }
};

// Whatever the cap: a pixel that outlives the orbit goes on from its start (rebasing).
constexpr std::int32_t kMaxOrbitLength = std::int32_t(1) << 20;
// What the orbit keeps per point: the 80-bit values and their double copies.
constexpr std::uint64_t kOrbitBytesPerPoint = 2 * sizeof(Extended) + 2 * sizeof(double);

// What an orbit is computed from: the point (its value, whatever its precision), the precision
// of the iteration, the cap and the limit. Equal keys give the same orbit bit for bit.
struct OrbitKey {
    const BigFloat& x;
    const BigFloat& y;
    long bits;
    std::int32_t cap;
    Extended limit;
};

// A keeper of orbits beyond this process (the orbit cache's folder, in files): the same orbit
// for the same key, so that every picture drawn from it is the same.
class OrbitStore {
  public:
    virtual ~OrbitStore() = default;
    // The orbit for the key: one kept before, or else compute()'s (nullptr when it was stopped,
    // and then nothing is kept).
    virtual std::shared_ptr<const ReferenceOrbit> orbitFor(
        const OrbitKey& key,
        const std::function<std::shared_ptr<const ReferenceOrbit>()>& compute) = 0;
};

// Sets the double copies and fitsDouble from the 80-bit values.
void FillDoubleCopies(ReferenceOrbit& orbit);

// Computes the orbit at precision bits. keepGoing is asked every few thousand steps with the
// fraction done; the computation stops and returns nullptr when it answers false.
std::shared_ptr<const ReferenceOrbit> ComputeReferenceOrbit(
    const BigFloat& x, const BigFloat& y, long bits, std::int32_t cap, Extended limit,
    const std::function<bool(float fraction)>& keepGoing);

// The orbit from a small cache of recent views, or from the store when one is given, or
// computed while reporting to progress (each report followed by the renderer's stop check on
// view.drawState and breakRequested) and then kept in both. Returns nullptr when a stop came
// first; nothing partial is kept.
std::shared_ptr<const ReferenceOrbit> CachedReferenceOrbit(const BigFloat& x, const BigFloat& y,
                                                           long bits, std::int32_t cap,
                                                           Extended limit, const ViewState& view,
                                                           ProgressReport& progress,
                                                           OrbitStore* store = nullptr);

// Empties the cache (tests and memory pressure).
void ClearReferenceOrbitCache();
// The bytes of the orbits the cache holds.
std::uint64_t ReferenceOrbitCacheBytes();
