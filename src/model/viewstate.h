#pragma once
// The main window's model: which region is shown, how deep the iteration goes, the pass sizes
// of the progressive refresh, the draw state and the closing flag.

#include <cstdint>
#include <string>

#include "../expr/extended.h"
#include "coloursettings.h"

// The narrowest extent a view holds: 2^-400000 (about 1.0e-120412), far below extended's
// smallest normal value (2^-16382), which is where exact extents begin.
inline constexpr std::int64_t kNarrowestExtentExponent = -400000;

enum TDrawState : std::uint8_t {
    dsIdle = 0,
    dsDrawing = 1,
    dsRestart = 2,
    dsSavePending = 3,
};

struct ViewState {
    std::int32_t fullWidth = 0;
    std::int32_t fullHeight = 0;
    std::int32_t thirdWidth = 0;
    std::int32_t thirdHeight = 0;
    std::int32_t fifthWidth = 0;
    std::int32_t fifthHeight = 0;
    Extended centrumX = 0;
    Extended centrumY = 0;
    Extended widthX = 0;
    Extended heightY = 0;
    std::int32_t maxIterations = 0;
    Extended limit = 0;  // compared with |z|^2, not |z|
    TDrawState drawState = dsIdle;
    std::int32_t closing = 0;
    // The centre at full precision as plain decimal texts, while deep zoom keeps one for a deep
    // view; empty otherwise. centrumX and centrumY then hold their nearest extended values.
    std::string exactCentreX;
    std::string exactCentreY;
    // The extents of a view narrower than extended's range (below its smallest normal value,
    // about 3.4e-4932) as plain decimal texts; empty for every other view. widthX and heightY
    // then hold their nearest extended values (0 or subnormal): such a view is drawn only by the
    // deep renderer, which reads the texts (HasExactExtents).
    std::string exactWidthX;
    std::string exactHeightY;
    // How the picture is coloured; bands, as at start-up, unless the user chose otherwise.
    ColourSettings colours;

    // The defaults set when the main window is created.
    void FormCreate() {
        closing = 0;
        limit = 1e20L;
        maxIterations = 200;
        centrumX = -0.3L;
        centrumY = 0;
        widthX = 4;
        heightY = 3;
        exactCentreX.clear();
        exactCentreY.clear();
        exactWidthX.clear();
        exactHeightY.clear();
        colours = {};
    }

    // True for a view whose extents are held as texts (see exactWidthX).
    bool HasExactExtents() const { return !exactWidthX.empty() || !exactHeightY.empty(); }
};
