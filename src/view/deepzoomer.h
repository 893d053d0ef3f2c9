#pragma once
// Deep zoom for the main window and the command line: the navigation maths with the centre at
// full precision, the exact centre kept in line with the view, the caption of a deep view and
// the choice of renderer.
//
// The exact centre of a view is its pair of decimal texts (ViewState::exactCentreX/Y): they are
// what history entries, locations and Options carry, so a view travels unchanged to the last
// digit. For arithmetic and rendering a text is read at the precision the view needs
// (ViewCentreBits), and centrumX, centrumY are the texts' nearest extended values. A move adds
// an offset computed in extended precision from the extents exactly as without deep zoom, and
// the sum is rounded once to the precision of the new view. Views that are not deep have no
// exact centre, and a move between two of them is the one without deep zoom, bit for bit.

#include <string>

#include "deeprender.h"
#include "deepzoom.h"

// The precision of a view's centre: 32 bits below the pixel step of a picture of up to 2^32
// pixels across.
long ViewCentreBits(const ViewState& view);

// The view's exact centre (its extended centre where it has no text) at ViewCentreBits.
DeepCentre ExactCentreOf(const ViewState& view);

// See DeepZoom::Settle, for views past the floor (IsDeepView), as the command line's --deep
// draws them. A text that is not a plain decimal number is dropped, and the others are
// rounded to ViewCentreBits (so a typed or given centre keeps the digits the view needs, not
// more) and written in their shortest form.
void SettleExactCentre(ViewState& view);

// Sets the view's extents: as extended values when both are normal extended numbers, else as
// exact texts (their shortest at 64 bits) beside their nearest extended values. Throws
// std::range_error when one is narrower than 2^kNarrowestExtentExponent.
void SetWideExtents(ViewState& view, WideExtended widthX, WideExtended heightY);

// Without deep zoom a view has no exact extents: one narrower than extended's range is widened
// by a power of two to the narrowest extents extended holds (their ratio kept), and its texts
// dropped. Any other view is left as it is.
void DropExactExtents(ViewState& view);

// True when a view is deep while deep zoom is on: past the floor of clicks (IsDeepView), or
// wherever the pixel step of its full pass is below kDeepUlpsPerPixel units in the last place of
// the centre's extended value on either axis, where extended steps no longer tell neighbouring
// pixels apart well (at 1 unit a pixel, pairs of columns come out the same).
inline constexpr Extended kDeepUlpsPerPixel = 4;
bool NeedsDeepZoom(const ViewState& view);

// True when the extents can be halved and stay normal extended values; past that, deep zoom
// halves them as exact extents (SetWideExtents).
bool CanHalveExtents(Extended widthX, Extended heightY);

// The caption of a deep view (NeedsDeepZoom): the centre with enough decimals to tell neighbouring
// pixels of the full pass apart (at least 9), the extents in their usual pattern; RegionCaption
// otherwise.
std::string DeepCaption(const ViewState& view);

class DeepZoomer : public DeepZoom {
  public:
    bool IsDeep(const ViewState& view) const override { return NeedsDeepZoom(view); }
    void Settle(ViewState& view) const override;
    void Navigate(ViewState& view, MouseButton button, std::int32_t x, std::int32_t y,
                  PixelSize picture) const override;
    int WheelZoom(ViewState& view, int notches, std::int32_t x, std::int32_t y,
                  PixelSize picture) const override;
    bool KeyNavigate(ViewState& view, ViewKey key) const override;
    std::string Caption(const ViewState& view) const override { return DeepCaption(view); }
    void Render(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                ProgressReport& progress, RawPicture* raw = nullptr) const override;
};
