#pragma once
// The reference of a deep view at a nucleus: the minibrot of lowest period near the view
// (FindMinibrot, reach 4 radii, with the view's half-diagonal as radius), whose orbit never
// escapes and repeats after one period. Its orbit is stored for one period, Z_0 = 0 to
// Z_p (about 0): the perturbation loop, at the orbit's end, goes on from Z_0 with the whole
// value, which is the same orbit again. Found once per view and kept for the next pictures.

#include <cstdint>
#include <optional>

#include "bigfloat.h"
#include "nucleus.h"

struct NucleusReference {
    bool found = false;  // else the centre stays the reference
    BigFloat x, y;       // the nucleus at the orbit's precision
    std::int64_t period = 0;
    // From the centre, and the size of its minibrot (nucleus.h): the minibrot lies within
    // about 2 sizes of the nucleus.
    WideDouble distance{0.0}, size{0.0};
};

// The nucleus for the view centred at (x, y) with the given half-diagonal, periods up to
// maxPeriod, at the precision bits; from a small cache of recent views, or searched while
// asking keepGoing. Nothing when keepGoing stopped the search (nothing partial is kept).
std::optional<NucleusReference> CachedNucleusReference(const BigFloat& x, const BigFloat& y,
                                                       long bits, WideDouble radius,
                                                       std::int64_t maxPeriod,
                                                       const KeepGoing& keepGoing);

// The reference of the view at (x, y) with the given half-diagonal, cap and limit: the nucleus
// of CachedNucleusReference (periods up to maxPeriod) when its minibrot may reach into the view's
// disc (distance at most the radius plus twice its size); a nucleus farther out is passed over
// for the centre when the centre's orbit escapes within one and a half periods (and the cap).
// Near the boundary such a nucleus belongs to a minibrot far smaller than the view, next to it:
// the pixels' orbits leave its orbit about when they leave the centre's (their escapes are
// spread over a few percent of the steps, the centre's among them), but from farther off, so
// they step alone for longer. A centre that outlasts that keeps the nucleus, whose orbit is
// short whatever the cap. Cached as above; found is false for the centre.
std::optional<NucleusReference> CachedViewReference(const BigFloat& x, const BigFloat& y, long bits,
                                                    WideDouble radius, std::int32_t cap,
                                                    std::int64_t maxPeriod, Extended limit,
                                                    const KeepGoing& keepGoing);

// Empties the caches (tests).
void ClearNucleusReferenceCache();
