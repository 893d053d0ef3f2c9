/*
 * Draws a view while collecting its raw values, and writes such values out with a location text.
 */
#include "rawexport.h"

#include "exrfile.h"
#include "location.h"

RawPicture RenderRawPicture(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                            const std::optional<PixelWindow>& window, const DeepCentre* centre,
                            const DeepOptions& options) {
    RawPicture values;
    if (centre != nullptr) {
        RenderColouredRowsDeep(bitmap, view, *centre, progress, &values, window, options);
    } else {
        // An empty bitmap returns from here before the values are sized, so they stay as
        // constructed.
        RenderColouredRows(bitmap, view, progress, &values, window);
    }
    return values;
}

void SaveRawPicture(const RawPicture& raw, const std::string& path, const ViewPlace& place) {
    SaveExrFile(raw, path, WriteLocation(place));
}
