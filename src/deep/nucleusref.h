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
};

// The nucleus for the view centred at (x, y) with the given half-diagonal, periods up to
// maxPeriod, at the precision bits; from a small cache of recent views, or searched while
// asking keepGoing. Nothing when keepGoing stopped the search (nothing partial is kept).
std::optional<NucleusReference> CachedNucleusReference(const BigFloat& x, const BigFloat& y,
                                                       long bits, WideDouble radius,
                                                       std::int64_t maxPeriod,
                                                       const KeepGoing& keepGoing);

// Empties the cache (tests).
void ClearNucleusReferenceCache();
