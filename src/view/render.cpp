#include "render.h"

#include <atomic>

#include "escape.h"
#include "palette.h"
#include "rowsupply.h"

std::uint8_t breakRequested = 0;
float progressFraction = 0;

namespace {

// Everything a row needs, copied from the caller's state when the call starts: the worker
// threads never touch the live view state or the bitmap.
struct RowJob {
    PlaneMapping map;
    std::int32_t width;
    std::int32_t height;
    std::int32_t cap;
    Extended limit;
    Palette palette;

    // False when a stop arrived before the row was complete.
    bool compute(std::int32_t row, Colour* out, const std::atomic<bool>& stop) const {
        const Extended y = map.y(row);
        for (std::int32_t f = 0; f < width; ++f) {
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
            out[f] = palette[EscapeIndex(map.x(f), y, cap, limit)];
        }
        return true;
    }
};

}  // namespace

void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress) {
    if (bitmap.empty()) {
        return;
    }
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    const RowJob job{
        PlaneMapping::For(view, w, h), w, h, view.maxIterations, view.limit, activePalette};
    progress.nulstelling();
    PublishRows(bitmap, view, progress,
                [&job](std::int32_t row, Colour* out, const std::atomic<bool>& stop) {
                    return job.compute(row, out, stop);
                });
}
