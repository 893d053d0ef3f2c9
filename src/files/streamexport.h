#pragma once
// Exporting a PNG picture without holding it in memory: the picture (or a part of a larger one)
// is drawn band after band of rows, and each band is encoded as soon as it is drawn, so memory
// stays of the order of one band, whatever the picture's size. The file is written through a
// SafeFileWriter: nothing replaces the target until the last row is in.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "pngfile.h"
#include "progress.h"
#include "render.h"

// Draws the part of the picture that the window names into the bitmap (the part's size), as
// RenderRows does: it resets the progress window and reports before every row.
using WindowRenderer =
    std::function<void(Bitmap& bitmap, const PixelWindow& window, ProgressReport& progress)>;

// The rows of one band for a part width pixels wide and height rows high.
std::int32_t StreamBandRows(std::int32_t width, std::int32_t height);

// Everything a streamed export of a width x height part takes: the band, the renderer's row
// buffers and the encoder. Saturates instead of overflowing.
std::uint64_t StreamExportBytes(std::int64_t width, std::int64_t height);

// True when a streamed PNG export of a width x height part fits the given memory with room to
// spare (as ExportSizeFits counts it) and the format can hold it.
bool StreamExportFits(std::int64_t width, std::int64_t height, std::uint64_t availableMemory);

struct StreamJob {
    std::string path;
    // The whole picture's size and the part's corner; the part's size is width x height.
    PixelWindow window;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<PngText> texts;
};

// Draws and writes the part. Progress runs from 0 to 1 over the whole part (one reset at the
// start). Returns false, leaving no file, when the drawing stopped (breakRequested) before its
// end. commit is called with the complete file to put it in place (the caller may hold signals
// around it). Throws what SafeFileWriter and PngRowWriter throw, and std::bad_alloc; the
// target is then untouched.
bool StreamPng(const StreamJob& job, const WindowRenderer& render, ProgressReport& progress,
               const std::function<void(const std::function<void()>& commit)>& committer);
