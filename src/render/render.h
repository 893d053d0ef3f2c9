#pragma once
// Fills a bitmap with the picture of the current view, row by row, reporting before each row.

#include "bitmap.h"
#include "progress.h"
#include "viewstate.h"

// Where each pixel of a W x H bitmap samples the plane: its top-left corner, the imaginary
// part growing downward.
struct PlaneMapping {
    Extended stepX, stepY, originX, originY;

    static PlaneMapping For(const ViewState& view, std::int32_t width, std::int32_t height) {
        return {view.widthX / width, view.heightY / height, view.centrumX - view.widthX / 2,
                view.centrumY - view.heightY / 2};
    }
    Extended x(std::int32_t column) const { return column * stepX + originX; }
    Extended y(std::int32_t row) const { return row * stepY + originY; }
};

// The region, cap, limit and palette are read once at the start; drawState and
// breakRequested are read after every report, and a stop leaves the rows not yet rendered as
// they were. An empty bitmap returns at once without a reset and without a report. A bitmap
// that a handler resizes during a report also stops the call. Rows are computed and published
// as PublishRows (rowsupply.h) says. Colour settings other than plain bands draw through
// RenderColouredRows (colouring.h) with the same contract.
void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress);
