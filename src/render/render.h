#pragma once
// Fills a bitmap with the picture of the current view, row by row, reporting before each row.

#include "bitmap.h"
#include "coloursettings.h"
#include "escape_kernel.h"
#include "progress.h"
#include "viewstate.h"

// A bitmap that holds part of a larger picture: columns column0 on and rows row0 on of a
// fullWidth x fullHeight picture. Each pixel is sampled where the whole picture samples it, so
// parts drawn apart and put together equal the whole picture bit for bit.
struct PixelWindow {
    std::int32_t fullWidth = 0;
    std::int32_t fullHeight = 0;
    std::int32_t column0 = 0;
    std::int32_t row0 = 0;
};

// Where each pixel of a W x H bitmap samples the plane: its top-left corner, the imaginary
// part growing downward. With a window, column and row count from the window's corner.
struct PlaneMapping {
    Extended stepX, stepY, originX, originY;
    std::int32_t column0 = 0;
    std::int32_t row0 = 0;

    static PlaneMapping For(const ViewState& view, std::int32_t width, std::int32_t height) {
        return {view.widthX / width, view.heightY / height, view.centrumX - view.widthX / 2,
                view.centrumY - view.heightY / 2};
    }
    static PlaneMapping For(const ViewState& view, const PixelWindow& window) {
        PlaneMapping map = For(view, window.fullWidth, window.fullHeight);
        map.column0 = window.column0;
        map.row0 = window.row0;
        return map;
    }
    Extended x(std::int32_t column) const { return (column + column0) * stepX + originX; }
    Extended y(std::int32_t row) const { return (row + row0) * stepY + originY; }
    // The points of a picture of this size drawn with this mapping.
    PlaneGrid grid(std::int32_t width, std::int32_t height) const {
        return {x(0), y(0), stepX, stepY, width, height};
    }
};

// The region, cap, limit and palette are read once at the start; drawState and
// breakRequested are read after every report, and a stop leaves the rows not yet rendered as
// they were. An empty bitmap returns at once without a reset and without a report. A bitmap
// that a handler resizes during a report also stops the call. Rows are computed and published
// as PublishRows (rowsupply.h) says. Colour settings other than plain bands draw through
// RenderColouredRows (colouring.h) with the same contract.
void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress);
// The same for the part of a larger picture that the window names (its size the bitmap's).
void RenderRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                const PixelWindow& window);
// The same coloured by these settings instead of the view's own (the window's quick passes take
// one sample a pixel); the view's drawState is still the one read after every report.
void RenderRows(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                ProgressReport& progress, const PixelWindow& window);
