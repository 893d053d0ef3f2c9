#include "render.h"

#include <array>
#include <atomic>

#include "colouring.h"
#include "escape.h"
#include "escape_kernel.h"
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
    EscapeKernel kernel;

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

    // The given row and any further rows it can claim, with a kernel that iterates several
    // points at once (AVX-512 or paired x87): its lanes take the points of one row after
    // another, so that they stay busy across the ends of rows.
    bool computeRows(std::int32_t row, RowClaims& more, const std::atomic<bool>& stop) const;
};

// Hands the kernel the points of the rows that a call computes (see RowFeed).
class RowPoints : public EscapePoints {
  public:
    RowPoints(const RowJob& job, std::int32_t row, RowClaims& more)
        : job_(job), feed_(more, row, job.width) {}

    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        std::int32_t row = 0;
        std::int32_t column = 0;
        if (!feed_.next(row, column)) {
            return false;
        }
        x = job_.map.x(column);
        y = job_.map.y(row);
        id = std::int64_t(row) * job_.width + column;
        return true;
    }

    void finish(std::int64_t id, std::int32_t index) override {
        feed_.finish(std::int32_t(id / job_.width), std::int32_t(id % job_.width),
                     job_.palette[index]);
    }

  private:
    const RowJob& job_;
    // The kernels keep fewer points than this unfinished at once.
    RowFeed<39> feed_;
};

bool RowJob::computeRows(std::int32_t row, RowClaims& more, const std::atomic<bool>& stop) const {
    RowPoints points(*this, row, more);
    return IterateEscapesWith(kernel, points, cap, limit, stop);
}

}  // namespace

void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress) {
    RenderRows(bitmap, view, progress, PixelWindow{bitmap.width(), bitmap.height(), 0, 0});
}

void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                const PixelWindow& window) {
    RenderRows(bitmap, view, view.colours, progress, window);
}

void RenderRows(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                ProgressReport& progress, const PixelWindow& window) {
    if (!colours.plainBands()) {
        RenderColouredRows(bitmap, view, colours, progress, nullptr, window);
        return;
    }
    if (bitmap.empty()) {
        return;
    }
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    const PlaneMapping map = PlaneMapping::For(view, window);
    const RowJob job{map,
                     w,
                     h,
                     view.maxIterations,
                     view.limit,
                     activePalette,
                     KernelForPicture(map.grid(w, h), view.maxIterations, view.limit)};
    progress.nulstelling();
    if (job.kernel != EscapeKernel::X87) {
        PublishRows(bitmap, view, progress,
                    [&job](std::int32_t row, RowClaims& more, const std::atomic<bool>& stop) {
                        return job.computeRows(row, more, stop);
                    });
        return;
    }
    PublishRows(bitmap, view, progress,
                [&job](std::int32_t row, Colour* out, const std::atomic<bool>& stop) {
                    return job.compute(row, out, stop);
                });
}
