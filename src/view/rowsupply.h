#pragma once
// The row pipeline that every renderer shares: rows are computed on all cores, ahead of the row
// being reported, but each is written into the bitmap only after its own report and check, on
// the calling thread; no thread started by a call outlives it. Reports, and the handlers they
// run, happen on the calling thread only.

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

// Publishes every row of a non-empty bitmap in order. Before each row: a report, then the
// check; the call returns at once when view.drawState is no longer dsDrawing, breakRequested is
// set, or a handler resized the bitmap. The progress window is not reset here.
void PublishRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                 const RowComputer& compute);

// The bytes of row buffers that publishing a width x height bitmap takes on top of the bitmap.
// They are bounded: rows too wide for two of them to fit the bound are computed straight into
// the bitmap, after their report, on the calling thread.
std::uint64_t RowBufferBytes(std::int32_t width, std::int32_t height);
