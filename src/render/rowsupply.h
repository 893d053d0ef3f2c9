#pragma once
// The row pipeline that every renderer shares: rows are computed on all cores, ahead of the row
// being reported, but each is written into the bitmap only after its own report and check, on
// the calling thread; no thread started by a call outlives it. Reports, and the handlers they
// run, happen on the calling thread only.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "bitmap.h"
#include "progress.h"
#include "viewstate.h"

// Computes the pixels of one row into out (the bitmap's width of them). It runs on any thread,
// for different rows at once, and must not touch the live view state. Returns false when stop
// was seen before the row was complete; out may then hold anything.
using RowComputer =
    std::function<bool(std::int32_t row, Colour* out, const std::atomic<bool>& stop)>;

// For a computer that keeps several rows in flight, so that work flows from the end of one row
// into the next (a vector kernel's lanes stay busy): further rows to claim, and the way to hand
// each back complete.
class RowClaims {
  public:
    // The next row nobody has claimed yet, when the row buffers have room for it; else -1.
    virtual std::int32_t claim() = 0;
    // Where the pixels of a claimed row go (the bitmap's width of them).
    virtual Colour* buffer(std::int32_t row) = 0;
    // Every pixel of a claimed row is in its buffer: the row may be published.
    virtual void complete(std::int32_t row) = 0;

  protected:
    ~RowClaims() = default;
};

// Hands out the pixels of the rows that a RowsComputer call computes, one row after another
// (the given row, then rows it claims), and hands each row back complete once the last of its
// pixels is in. kInFlight is the most pixels the caller keeps unfinished at once: with the row
// being handed out, that bounds the rows open at once.
template <std::size_t kInFlight>
class RowFeed {
  public:
    RowFeed(RowClaims& more, std::int32_t row, std::int32_t width) : more_(more), width_(width) {
        open(row);
    }

    // The next pixel, or false when there is none left to hand out.
    bool next(std::int32_t& row, std::int32_t& column) {
        while (column_ == width_) {
            if (openRows_ == open_.size()) {
                return false;
            }
            const std::int32_t claimed = more_.claim();
            if (claimed < 0) {
                return false;
            }
            open(claimed);
        }
        row = row_;
        column = column_++;
        return true;
    }

    void finish(std::int32_t row, std::int32_t column, Colour colour) {
        for (std::size_t k = 0; k < openRows_; ++k) {
            if (open_[k].row == row) {
                open_[k].out[column] = colour;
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

    void open(std::int32_t row) {
        row_ = row;
        column_ = 0;
        open_[openRows_++] = {row, more_.buffer(row), width_};
    }

    RowClaims& more_;
    const std::int32_t width_;
    std::int32_t row_ = 0;
    std::int32_t column_ = 0;
    std::array<OpenRow, kInFlight + 1> open_{};
    std::size_t openRows_ = 0;
};

// Computes the given row, already claimed, and the rows it claims through more; each is
// handed back through more.complete. Runs like a RowComputer. Returns false when stop was seen
// before all of them were complete.
using RowsComputer =
    std::function<bool(std::int32_t row, RowClaims& more, const std::atomic<bool>& stop)>;

// How long a pixel takes: light pixels (at most a few thousand cheap steps) are drawn on the
// calling thread alone in small pictures, where starting threads would cost more than they
// save; heavy ones (a deep view's) use every core however small the picture.
enum class PixelCost { Light, Heavy };

// Publishes every row of a non-empty bitmap in order. Before each row: a report, then the
// check; the call returns at once when view.drawState is no longer dsDrawing, breakRequested is
// set, or a handler resized the bitmap. The progress window is not reset here.
void PublishRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                 const RowComputer& compute, PixelCost cost = PixelCost::Light);
// The same with a RowsComputer: the same order, reports, checks and stops. The calling thread
// then only publishes (one more worker thread computes instead), unless no worker can be used:
// then it computes row by row as it publishes, and claims give it no further rows.
void PublishRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                 const RowsComputer& compute, PixelCost cost = PixelCost::Light);

// The bytes of row buffers that publishing a width x height bitmap takes on top of the bitmap,
// at most (whatever its pixels cost).
// They are bounded: rows too wide for two of them to fit the bound are computed straight into
// the bitmap, after their report, on the calling thread.
std::uint64_t RowBufferBytes(std::int32_t width, std::int32_t height);
