// Arbitrary bytes to the location reader, and what a location that reads becomes: the view it
// yields with deep zoom on and off, their captions, and the location each writes, which must
// read back to the same place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "caption.h"
#include "deepzoomer.h"
#include "location.h"
#include "newparserdata.h"

namespace {

// The window's view after a location: with deep zoom on, its exact centre settled; off, none.
void Arrive(ViewState& view, bool deep) {
    if (deep) {
        SettleExactCentre(view);
    } else {
        view.exactCentreX.clear();
        view.exactCentreY.clear();
    }
}

// What the program writes for a view, it reads back to the same view.
void ReadsBack(const ViewState& view, bool deep, std::optional<std::int32_t> shift) {
    ViewState back = view;
    MovePlaceInto(ReadLocation(WriteLocation(PlaceOf(view, shift))), back);
    Arrive(back, deep);
    if (!SamePlace(PlaceOf(back, shift), PlaceOf(view, shift))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ViewPlace place;
    try {
        place = ReadLocation(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const LocationError&) {
        return 0;
    }
    for (const bool deep : {false, true}) {
        ViewState view;
        view.FormCreate();
        view.fullWidth = 640;
        view.fullHeight = 512;
        MovePlaceInto(place, view);
        try {
            Arrive(view, deep);
        } catch (const FloatingPointError&) {
            continue;
        }
        (void)(deep ? DeepCaption(view) : RegionCaption(view));
        ReadsBack(view, deep, place.shift);
    }
    return 0;
}
