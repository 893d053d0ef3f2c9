#include "render.h"

#include <array>
#include <atomic>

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

// Hands the kernel the points of the rows that a call computes, one row after another, and
// hands each row back complete once the last of its points is finished.
class RowPoints : public EscapePoints {
  public:
    RowPoints(const RowJob& job, std::int32_t row, RowClaims& more) : job_(job), more_(more) {
        start(row);
    }

    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        while (column_ == job_.width) {
            if (openRows_ == open_.size()) {
                return false;
            }
            const std::int32_t row = more_.claim();
            if (row < 0) {
                return false;
            }
            start(row);
        }
        x = job_.map.x(column_);
        y = y_;
        id = std::int64_t(row_) * job_.width + column_;
        ++column_;
        return true;
    }

    void finish(std::int64_t id, std::int32_t index) override {
        const auto row = std::int32_t(id / job_.width);
        const auto column = std::int32_t(id % job_.width);
        for (std::size_t k = 0; k < openRows_; ++k) {
            if (open_[k].row == row) {
                open_[k].out[column] = job_.palette[index];
                if (--open_[k].unfinished == 0) {
                    more_.complete(row);
                    open_[k] = open_[--openRows_];
                }
                return;
            }
        }
    }

  private:
    struct OpenRow {
        std::int32_t row;
        Colour* out;
        std::int32_t unfinished;
    };

    void start(std::int32_t row) {
        row_ = row;
        column_ = 0;
        y_ = job_.map.y(row);
        open_[openRows_++] = {row, more_.buffer(row), job_.width};
    }

    const RowJob& job_;
    RowClaims& more_;
    std::int32_t row_ = 0;
    std::int32_t column_ = 0;
    Extended y_ = 0;
    // The rows with points not yet finished: the row being handed out, and at most one more
    // per lane.
    std::array<OpenRow, 40> open_{};
    std::size_t openRows_ = 0;
};

bool RowJob::computeRows(std::int32_t row, RowClaims& more, const std::atomic<bool>& stop) const {
    RowPoints points(*this, row, more);
    return IterateEscapesWith(kernel, points, cap, limit, stop);
}

}  // namespace

void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress) {
    if (bitmap.empty()) {
        return;
    }
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    const RowJob job{
        PlaneMapping::For(view, w, h), w, h, view.maxIterations, view.limit, activePalette,
        ActiveEscapeKernel()};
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
