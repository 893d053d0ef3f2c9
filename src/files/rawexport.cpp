#include "rawexport.h"

#include "exrfile.h"
#include "location.h"

RawPicture RenderRawPicture(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                            const std::optional<PixelWindow>& window) {
    RawPicture values;
    RenderColouredRows(bitmap, view, progress, &values, window);
    return values;
}

void SaveRawPicture(const RawPicture& raw, const std::string& path, const ViewPlace& place) {
    SaveExrFile(raw, path, WriteLocation(place));
}
