#pragma once
// The main window's zoom video: the command line's --video (farm.h) for the window's view as the
// last frame, with the texts of the window's small dialog, its progress window told which frame
// runs, and Cancel leaving no file (no video, no frames).

#include <cstdint>
#include <optional>
#include <string>

#include "progress.h"
#include "viewstate.h"

// The dialog's texts; the defaults are the command line's (fps, zoom start) and a 4-second zoom.
struct ZoomVideoFields {
    std::string file;
    std::string frames = "120";
    std::string fps = "30";
    std::string zoomStart = "4";
};

// The progress of a video: a ProgressReport for each frame in turn, told which one runs.
class VideoProgress : public ProgressReport {
  public:
    // Frame index of count is next; index == count: the frames are being encoded.
    virtual void part(std::int32_t index, std::int32_t count) = 0;
};

// Why a zoom of frames or a video of a view narrower than extended's range is refused: the frames'
// extents are extended values.
inline constexpr const char* kNoFramesOfNarrowViews =
    "Zoom frames and videos of views narrower than extended's range (about 3.4e-4932) are not "
    "supported";

struct ZoomVideoOutcome {
    bool done = false;       // the video is in place
    bool cancelled = false;  // stopped by Cancel: no file, and nothing to say
    std::string message;     // otherwise, why not
};

// Reads the fields (frames a whole number of at least 1, fps 1 to 1000, zoom start a positive
// width) and exports the video of the view, a width x height picture a frame (both even), drawn
// deep where deep is set (the window's Deep Zoom) and the frame's view is deep as the window
// judges it (NeedsDeepZoom for the frame's size), with the colour shift's location text.
ZoomVideoOutcome ExportZoomVideo(const ZoomVideoFields& fields, const ViewState& view,
                                 std::optional<std::int32_t> shift, bool deep, std::int32_t width,
                                 std::int32_t height, VideoProgress& progress);
