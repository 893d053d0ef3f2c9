#pragma once
// Exporting raw data rather than a picture: the values of every pixel (N, NF, DE) drawn through
// the colouring and written as an OpenEXR file that carries the place's location. The command
// line and the window export them the same way.

#include <cstdint>
#include <optional>
#include <string>

#include "bitmap.h"
#include "colouring.h"
#include "deeprender.h"
#include "progress.h"
#include "render.h"
#include "viewplace.h"
#include "viewstate.h"

// The memory a raw export may count on of what the system can give: raw data take 12 bytes a
// pixel beside the bitmap's 4, and the file is built in memory, about four times what a bitmap
// file takes.
constexpr std::uint64_t RawExportMemory(std::uint64_t availableMemory) {
    return availableMemory / 4;
}

// Draws the view into the bitmap as RenderColouredRows does (with its reports and stops; a
// window of the whole picture when given) and gives the values of every pixel drawn; with a deep
// centre, the deep renderer draws it (RenderColouredRowsDeep, with these options).
RawPicture RenderRawPicture(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                            const std::optional<PixelWindow>& window = std::nullopt,
                            const DeepCentre* centre = nullptr, const DeepOptions& options = {});

// Writes the values to path as OpenEXR with the place's location text (SaveExrFile).
void SaveRawPicture(const RawPicture& raw, const std::string& path, const ViewPlace& place);
