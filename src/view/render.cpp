#include "render.h"

#include "escape.h"
#include "palette.h"

std::uint8_t breakRequested = 0;
float progressFraction = 0;

void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress) {
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    if (h == 0 || w == 0) {
        return;
    }
    const PlaneMapping map = PlaneMapping::For(view, w, h);
    const std::int32_t cap = view.maxIterations;
    const Extended limit = view.limit;
    const Palette palette = activePalette;

    progress.nulstelling();
    for (std::int32_t e = 0; e < h; ++e) {
        progress.updateinfovalue(float(Extended(e) / h));
        if (view.drawState != dsDrawing || breakRequested != 0) {
            return;
        }
        const Extended y = map.y(e);
        Colour* out = bitmap.row(e);
        for (std::int32_t f = 0; f < w; ++f) {
            out[f] = palette[EscapeIndex(map.x(f), y, cap, limit)];
        }
    }
}
