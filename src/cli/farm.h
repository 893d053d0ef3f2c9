#pragma once
// Frames of a zoom, tiles of a poster and zoom videos, all on top of one export: every frame and
// every tile is a pure function of the command line, so a batch scheduler can farm them out and
// re-run any of them, and ffmpeg or libvips put the pieces together.

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../expr/extended.h"
#include "orbit.h"
#include "progress.h"
#include "render.h"
#include "viewstate.h"

// A first and last index, both included.
struct IndexRange {
    std::int32_t first = 0;
    std::int32_t last = 0;
};

// "K" or "K1-K2" with K1 <= K2, plain non-negative whole numbers; nothing otherwise.
std::optional<IndexRange> ParseIndexRange(const std::string& text);

// "C,R", two whole numbers of at least 1; nothing otherwise.
std::optional<std::pair<std::int32_t, std::int32_t>> ParseTileGrid(const std::string& text);

// True when the name holds exactly one printf field for a whole number (%d, %i or %u, with
// flags and a width such as %05d) and no other field but "%%".
bool HasNumberField(const std::string& name);

// The name with its number field filled in.
std::string NameForIndex(const std::string& name, std::int32_t index);

// The width of frame k of n frames (0-based) from start to last:
//   start * (last / start)^(k / (n - 1)) = expl(logl(start) + (logl(last) - logl(start)) * t),
//   t = k / (n - 1), every operation in 80-bit; frame 0 is start and frame n - 1 is last exactly.
Extended FrameWidth(Extended start, Extended last, std::int32_t k, std::int32_t n);

// The columns (or rows) of part i of a split of size into count parts: floor(i * size / count)
// up to floor((i + 1) * size / count) - 1.
std::int32_t SplitStart(std::int32_t i, std::int32_t size, std::int32_t count);

// What the command line asks to export: one picture, frames of a zoom or tiles of a poster.
struct ExportPlan {
    std::string file;  // for frames and tiles: a name with a number field
    ViewState view;    // the whole picture's, or the last frame's, view
    std::optional<std::int32_t> shift;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool deep = false;
    // With deep: a picture is drawn deep as the window's Deep Zoom draws it (NeedsDeepZoom, for
    // the picture's size), not only past the floor of clicks.
    bool deepBeforeFloor = false;
    bool resume = false;
    std::int32_t frames = 0;  // 0: no zoom
    Extended zoomStart = 4;
    std::int32_t tileColumns = 0;  // 0: no tiles
    std::int32_t tileRows = 0;
    std::optional<IndexRange> range;  // the frames or tiles to export; all when left out
    std::string video;                // an MP4 file made of all the frames
    std::int32_t fps = 30;
    // Where deep views keep and look for their reference orbits (the orbit cache); none when
    // null.
    OrbitStore* orbitStore = nullptr;
};

// The terminal an export talks to: its progress line and the interrupt.
class ExportConsole {
  public:
    virtual ~ExportConsole() = default;
    virtual ProgressReport& progress() = 0;
    // Ends the progress line of one picture.
    virtual void finishLine() = 0;
    virtual bool interrupted() const = 0;
    // Prints a line of news (a skipped output, a frame done) unless the export is quiet.
    virtual void note(const std::string& text) = 0;
    // The reason the export failed or stopped; a line on the standard error unless overridden.
    virtual void fail(const std::string& text);
    // A video's picture index of count is next; index == count: the frames are being encoded.
    virtual void startPart(std::int32_t /*index*/, std::int32_t /*count*/) {}
};

// What a video export says when ffmpeg cannot be found.
inline constexpr const char* kNoEncoder =
    "ffmpeg was not found: a zoom video needs it to encode its frames. Install ffmpeg (the "
    "Debian package \"ffmpeg\") and try again; no file was written.";

// Checks the plan and exports it; returns the exit code (0 done, 1 failed, 2 a value that
// cannot be used, 130 interrupted) after printing the reason of any failure.
int RunExportPlan(const ExportPlan& plan, ExportConsole& console);
