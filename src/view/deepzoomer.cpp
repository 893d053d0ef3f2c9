#include "deepzoomer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "caption.h"
#include "export.h"
#include "newparserdata.h"
#include "numformat.h"
#include "render.h"
#include "viewmath.h"

namespace {

// Pictures up to 2^32 pixels across share the precision of their view's centre.
constexpr int kPixelsBits = 32;

BigFloat ExactAxis(const std::string& text, Extended value, long bits) {
    if (!text.empty()) {
        try {
            return BigFloat::FromText(text, bits);
        } catch (const std::invalid_argument&) {
        }
    }
    return BigFloat(value, bits);
}

// A typed or given text is rounded to the view's precision, as a move rounds its sum: digits
// beyond it tell no pixels apart, and every view's location then stays within the size that
// the deepest view needs.
void SettleAxis(std::string& text, Extended& value, long bits) {
    if (!text.empty()) {
        try {
            std::string shortest = BigFloat::FromText(text, bits).toText();
            const Extended nearest = BigFloat::FromText(shortest, 64).toExtended();
            if (std::isfinite(nearest)) {
                text = std::move(shortest);
                value = nearest;
                return;
            }
        } catch (const std::invalid_argument&) {
        }
    }
    text = std::isfinite(value) ? BigFloat(value, 64).toText() : std::string();
}

// Moves the exact centre by the offsets and sets the new extents, all or nothing. The sum is
// rounded once, at the precision of the new view; an axis that does not move keeps its text.
void MoveCentre(ViewState& view, Extended dx, Extended dy, Extended widthX, Extended heightY) {
    ViewState next = view;
    next.widthX = widthX;
    next.heightY = heightY;
    // Only the magnitude of the new centre matters for its precision.
    next.centrumX = view.centrumX + dx;
    next.centrumY = view.centrumY + dy;
    const long bits = ViewCentreBits(next);
    auto move = [bits](const std::string& text, Extended value, Extended offset,
                       std::string& newText, Extended& newValue) {
        if (offset == 0 && !text.empty()) {
            newText = text;
            newValue = value;
            return;
        }
        const BigFloat moved = ExactAxis(text, value, bits).plus(offset, bits);
        newValue = moved.toExtended();
        if (!std::isfinite(newValue)) {
            throw FloatingPointError("Floating point overflow");
        }
        newText = moved.toText();
    };
    move(view.exactCentreX, view.centrumX, dx, next.exactCentreX, next.centrumX);
    move(view.exactCentreY, view.centrumY, dy, next.exactCentreY, next.centrumY);
    view = std::move(next);
}

// MoveCentre for a view narrower than extended's range (HasExactExtents) or becoming one, the
// offsets in WideDouble (or, for the step across extended's range, the extended offsets of the
// view it leaves): the new extents as SetWideExtents sets them (extended values again once both
// are normal), the sum rounded once at the precision of the new view.
template <class Offset>
void MoveCentreWide(ViewState& view, Offset dx, Offset dy, WideExtended widthX,
                    WideExtended heightY) {
    ViewState next = view;
    SetWideExtents(next, widthX, heightY);
    const long bits = ViewCentreBits(next);
    auto move = [bits](const std::string& text, Extended value, Offset offset, std::string& newText,
                       Extended& newValue) {
        if (offset.isZero() && !text.empty()) {
            newText = text;
            newValue = value;
            return;
        }
        BigFloat moved = ExactAxis(text, value, bits);
        BigFloat step(64);
        offset.toMpfr(step.get());
        mpfr_add(moved.get(), moved.get(), step.get(), MPFR_RNDN);
        newValue = moved.toExtended();
        newText = moved.toText();
    };
    move(view.exactCentreX, view.centrumX, dx, next.exactCentreX, next.centrumX);
    move(view.exactCentreY, view.centrumY, dy, next.exactCentreY, next.centrumY);
    view = std::move(next);
}

// A view's extents at the 64 bits of their texts (halving and doubling them is exact).
struct Extents64 {
    WideExtended widthX, heightY;

    static Extents64 Of(const ViewState& view) {
        const auto read = [](const std::string& text, Extended value) {
            return text.empty() ? WideExtended(value) : WideExtended::FromText(text);
        };
        return {read(view.exactWidthX, view.widthX), read(view.exactHeightY, view.heightY)};
    }
};

// True when both extents can be halved and stay at least the narrowest extent.
bool CanHalveWide(const Extents64& extents) {
    const auto halves = [](const WideExtended& x) {
        return !x.isZero() && x.ilogb() - 1 >= kNarrowestExtentExponent;
    };
    return halves(extents.widthX) && halves(extents.heightY);
}

WideDouble Narrowed(const WideExtended& x) {
    return WideDouble::FromParts(double(x.mantissa()), x.exponent());
}

// Zooming in by 2 from a view with extended extents that cannot be halved and stay normal: the
// halves become exact extents, and the centre moves by the offsets computed in extended, as for
// every view with extended extents, carried over without a rounding. False, leaving the view as it
// is, where a half would be narrower than 2^kNarrowestExtentExponent.
bool HalveIntoExactExtents(ViewState& view, WideExtended dx, WideExtended dy) {
    const Extents64 extents = Extents64::Of(view);
    if (!extents.widthX.isFinite() || !extents.heightY.isFinite() || !CanHalveWide(extents)) {
        return false;
    }
    MoveCentreWide(view, dx, dy, ldexp(extents.widthX, -1), ldexp(extents.heightY, -1));
    return true;
}

// One wheel notch on a view at full precision; false when the floor stops a notch in.
bool WheelNotch(ViewState& view, bool in, std::int32_t x, std::int32_t y, PixelSize picture) {
    if (view.HasExactExtents()) {
        const Extents64 extents = Extents64::Of(view);
        const WideMapping mapping =
            WideMapping::For(view, PixelWindow{picture.width, picture.height, 0, 0});
        const WideDouble dx = mapping.dx(x);
        const WideDouble dy = mapping.dy(y);
        if (in) {
            if (!CanHalveWide(extents)) {
                return false;
            }
            MoveCentreWide(view, ldexp(dx, -1), ldexp(dy, -1), ldexp(extents.widthX, -1),
                           ldexp(extents.heightY, -1));
            return true;
        }
        MoveCentreWide(view, -dx, -dy, ldexp(extents.widthX, 1), ldexp(extents.heightY, 1));
        return true;
    }
    ViewFaultCheck faults;
    const DeepMapping mapping = DeepMapping::For(view, picture.width, picture.height);
    // The sampled point p is centre + d; p + (centre - p) / 2 is centre + d / 2 and
    // p + (centre - p) * 2 is centre - d.
    Extended dx = mapping.dx(x);
    Extended dy = mapping.dy(y);
    faults.Check(dx, dy);
    if (in) {
        if (!CanHalveExtents(view.widthX, view.heightY)) {
            return HalveIntoExactExtents(view, ldexp(WideExtended(dx), -1),
                                         ldexp(WideExtended(dy), -1));
        }
        MoveCentre(view, dx / 2, dy / 2, view.widthX / 2, view.heightY / 2);
        return true;
    }
    Extended width = view.widthX * 2;
    Extended height = view.heightY * 2;
    faults.Check(width, height);
    MoveCentre(view, -dx, -dy, width, height);
    return true;
}

// Runs the move without deep zoom on a copy of a view that is not deep; when that gives a view
// that is not deep either, it is the result (also when it faults partway, as without deep zoom).
template <class Move>
bool OrdinaryMove(ViewState& view, Move move) {
    if (NeedsDeepZoom(view)) {
        return false;
    }
    ViewState trial = view;
    try {
        move(trial);
    } catch (...) {
        view = std::move(trial);
        throw;
    }
    if (NeedsDeepZoom(trial)) {
        return false;
    }
    view = std::move(trial);
    return true;
}

// Keeps (or gains) the exact centre of a deep view; any other view has none.
void SettleCentre(ViewState& view, bool deep) {
    if (!deep) {
        view.exactCentreX.clear();
        view.exactCentreY.clear();
        return;
    }
    const long bits = ViewCentreBits(view);
    SettleAxis(view.exactCentreX, view.centrumX, bits);
    SettleAxis(view.exactCentreY, view.centrumY, bits);
}

std::string FixedText(const BigFloat& value, int decimals) {
    char* raw = nullptr;
    if (mpfr_asprintf(&raw, "%.*RNf", decimals, value.get()) < 0) {
        throw std::bad_alloc();
    }
    std::string text(raw);
    mpfr_free_str(raw);
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

}  // namespace

long ViewCentreBits(const ViewState& view) {
    if (view.HasExactExtents()) {
        const DeepExtents extents = DeepExtents::Of(view);
        const WideDouble extent = std::min(abs(extents.widthX), abs(extents.heightY));
        return CentrePrecisionBelow(std::max(std::fabs(view.centrumX), std::fabs(view.centrumY)),
                                    extent.isZero() ? 0 : extent.ilogb() - kPixelsBits);
    }
    const Extended extent = std::min(std::fabs(view.widthX), std::fabs(view.heightY));
    return CentrePrecision(std::max(std::fabs(view.centrumX), std::fabs(view.centrumY)),
                           std::ldexp(extent, -kPixelsBits));
}

DeepCentre ExactCentreOf(const ViewState& view) {
    const long bits = ViewCentreBits(view);
    return {ExactAxis(view.exactCentreX, view.centrumX, bits),
            ExactAxis(view.exactCentreY, view.centrumY, bits)};
}

void SetWideExtents(ViewState& view, WideExtended widthX, WideExtended heightY) {
    const auto normal = [](const WideExtended& x) {
        return !x.isZero() && x.ilogb() >= LDBL_MIN_EXP - 1 && x.ilogb() < LDBL_MAX_EXP;
    };
    view.widthX = widthX.toExtended();
    view.heightY = heightY.toExtended();
    if (normal(widthX) && normal(heightY)) {
        view.exactWidthX.clear();
        view.exactHeightY.clear();
        return;
    }
    const auto text = [](const WideExtended& x) {
        if (x.isZero() || x.ilogb() < kNarrowestExtentExponent) {
            throw std::range_error("The extent is narrower than 2^" +
                                   std::to_string(kNarrowestExtentExponent));
        }
        BigFloat value(64);
        x.toMpfr(value.get());
        return value.toText();
    };
    view.exactWidthX = text(widthX);
    view.exactHeightY = text(heightY);
}

void DropExactExtents(ViewState& view) {
    if (!view.HasExactExtents()) {
        return;
    }
    const DeepExtents extents = DeepExtents::Of(view);
    const auto exponent = [](const WideDouble& x) {
        return x.isZero() ? std::int64_t(LDBL_MIN_EXP) : x.ilogb();
    };
    // The smaller extent at extended's smallest normal exponent.
    const std::int64_t shift = std::int64_t(LDBL_MIN_EXP - 1) -
                               std::min(exponent(extents.widthX), exponent(extents.heightY));
    view.widthX = ldexp(extents.widthX, shift).toExtended();
    view.heightY = ldexp(extents.heightY, shift).toExtended();
    view.exactWidthX.clear();
    view.exactHeightY.clear();
}

void SettleExactCentre(ViewState& view) {
    SettleCentre(view, IsDeepView(view));
}

bool NeedsDeepZoom(const ViewState& view) {
    if (IsDeepView(view)) {
        return true;
    }
    const auto coarse = [](Extended extent, std::int32_t pixels, Extended centre) {
        if (pixels <= 0 || centre == 0 || !std::isfinite(centre)) {
            return false;
        }
        const Extended ulp = std::ldexp(1.0L, std::ilogb(centre) - (LDBL_MANT_DIG - 1));
        return std::fabs(extent) / pixels < kDeepUlpsPerPixel * ulp;
    };
    return coarse(view.widthX, view.fullWidth, view.centrumX) ||
           coarse(view.heightY, view.fullHeight, view.centrumY);
}

bool CanHalveExtents(Extended widthX, Extended heightY) {
    return std::fabs(widthX / 2) >= LDBL_MIN && std::fabs(heightY / 2) >= LDBL_MIN;
}

std::string DeepCaption(const ViewState& view) {
    if (!NeedsDeepZoom(view)) {
        return RegionCaption(view);
    }
    const Extended step = std::min(std::fabs(view.widthX / std::max(view.fullWidth, 1)),
                                   std::fabs(view.heightY / std::max(view.fullHeight, 1)));
    int decimals = 9;
    if (view.HasExactExtents()) {
        const WideDouble wideStep = DeepExtents::Of(view).step(view.fullWidth, view.fullHeight);
        if (!wideStep.isZero() && wideStep.isFinite()) {
            // log10 of the step from its binary exponent, within one decimal.
            decimals = std::max(
                decimals, int(std::ceil(-double(wideStep.ilogb() + 1) * 0.30102999566398120)) + 2);
        }
    } else if (step > 0 && std::isfinite(step)) {
        decimals = std::max(decimals, int(std::ceil(-std::log10(step))) + 1);
    }
    const DeepCentre centre = ExactCentreOf(view);
    return "centrum is (" + FixedText(centre.x, decimals) + " , " + FixedText(centre.y, decimals) +
           "i)   size is (" + FormatExtent(view.widthX, view.exactWidthX) + "  ,  " +
           FormatExtent(view.heightY, view.exactHeightY) + "i)";
}

void DeepZoomer::Navigate(ViewState& view, MouseButton button, std::int32_t x, std::int32_t y,
                          PixelSize picture) const {
    if (picture.width <= 0 || picture.height <= 0 ||
        OrdinaryMove(view, [&](ViewState& v) { ::Navigate(v, button, x, y, picture); })) {
        return;
    }
    if (view.HasExactExtents()) {
        const Extents64 extents = Extents64::Of(view);
        const WideDouble dx =
            WideDouble(double(x) / picture.width - 0.5) * Narrowed(extents.widthX);
        const WideDouble dy =
            WideDouble(double(y) / picture.height - 0.5) * Narrowed(extents.heightY);
        WideExtended width = extents.widthX;
        WideExtended height = extents.heightY;
        if (button == MouseButton::Left && CanHalveWide(extents)) {
            width = ldexp(width, -1);
            height = ldexp(height, -1);
        } else if (button == MouseButton::Right) {
            width = ldexp(width, 1);
            height = ldexp(height, 1);
        }
        MoveCentreWide(view, dx, dy, width, height);
        return;
    }
    ViewFaultCheck faults;
    const Extended u = Extended(x) / picture.width;
    const Extended v = Extended(y) / picture.height;
    Extended dx = (u - 0.5L) * view.widthX;
    Extended dy = (v - 0.5L) * view.heightY;
    faults.Check(dx, dy);
    Extended width = view.widthX;
    Extended height = view.heightY;
    if (button == MouseButton::Left && CanHalveExtents(width, height)) {
        width = width / 2;
        height = height / 2;
    } else if (button == MouseButton::Left &&
               HalveIntoExactExtents(view, WideExtended(dx), WideExtended(dy))) {
        return;
    } else if (button == MouseButton::Right) {
        width = width * 2;
        height = height * 2;
        faults.Check(width, height);
    }
    MoveCentre(view, dx, dy, width, height);
}

int DeepZoomer::WheelZoom(ViewState& view, int notches, std::int32_t x, std::int32_t y,
                          PixelSize picture) const {
    if (picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
    const bool in = notches > 0;
    const long long count = in ? notches : -static_cast<long long>(notches);
    int applied = 0;
    for (; applied < count; ++applied) {
        bool ordinaryDone = false;
        const bool ordinary = OrdinaryMove(view, [&](ViewState& v) {
            ordinaryDone = ::WheelZoom(v, in ? 1 : -1, x, y, picture) == 1;
        });
        // A notch stopped by the floor of clicks leaves a view at the floor, which is deep.
        if (!(ordinary && ordinaryDone) && !WheelNotch(view, in, x, y, picture)) {
            break;
        }
    }
    return applied;
}

bool DeepZoomer::KeyNavigate(ViewState& view, ViewKey key) const {
    bool changed = false;
    if (OrdinaryMove(view, [&](ViewState& v) { changed = ::KeyNavigate(v, key); })) {
        return changed;
    }
    if (view.HasExactExtents()) {
        const Extents64 extents = Extents64::Of(view);
        WideDouble dx = 0.0;
        WideDouble dy = 0.0;
        WideExtended width = extents.widthX;
        WideExtended height = extents.heightY;
        switch (key) {
            case ViewKey::Left:
                dx = -ldexp(Narrowed(width), -2);
                break;
            case ViewKey::Right:
                dx = ldexp(Narrowed(width), -2);
                break;
            case ViewKey::Up:
                dy = -ldexp(Narrowed(height), -2);
                break;
            case ViewKey::Down:
                dy = ldexp(Narrowed(height), -2);
                break;
            case ViewKey::ZoomIn:
                if (!CanHalveWide(extents)) {
                    return false;
                }
                width = ldexp(width, -1);
                height = ldexp(height, -1);
                break;
            case ViewKey::ZoomOut:
                width = ldexp(width, 1);
                height = ldexp(height, 1);
                break;
        }
        MoveCentreWide(view, dx, dy, width, height);
        return true;
    }
    ViewFaultCheck faults;
    Extended dx = 0;
    Extended dy = 0;
    Extended width = view.widthX;
    Extended height = view.heightY;
    switch (key) {
        case ViewKey::Left:
            dx = -(view.widthX / 4);
            break;
        case ViewKey::Right:
            dx = view.widthX / 4;
            break;
        case ViewKey::Up:
            dy = -(view.heightY / 4);
            break;
        case ViewKey::Down:
            dy = view.heightY / 4;
            break;
        case ViewKey::ZoomIn:
            if (!CanHalveExtents(width, height)) {
                return HalveIntoExactExtents(view, WideExtended(0.0L), WideExtended(0.0L));
            }
            width = width / 2;
            height = height / 2;
            break;
        case ViewKey::ZoomOut:
            width = width * 2;
            height = height * 2;
            break;
    }
    faults.Check(dx, dy, width, height);
    MoveCentre(view, dx, dy, width, height);
    return true;
}

void DeepZoomer::Settle(ViewState& view) const {
    SettleCentre(view, NeedsDeepZoom(view));
}

void DeepZoomer::Render(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                        ProgressReport& progress, RawPicture* raw) const {
    if (NeedsDeepZoom(view)) {
        DeepOptions options;
        options.availableMemory = AvailableMemory();
        options.colours = &colours;
        if (raw != nullptr) {
            RenderColouredRowsDeep(bitmap, view, ExactCentreOf(view), progress, raw, std::nullopt,
                                   options);
        } else {
            RenderRowsDeep(bitmap, view, ExactCentreOf(view), progress, options);
        }
        return;
    }
    // No deep view is shown: what was kept for the next deep pictures goes.
    ReleaseDeepCaches();
    if (raw != nullptr) {
        RenderColouredRows(bitmap, view, colours, progress, raw);
    } else {
        RenderRows(bitmap, view, colours, progress,
                   PixelWindow{bitmap.width(), bitmap.height(), 0, 0});
    }
}
