#pragma once
// Sizing the bitmap of an export, before any memory is taken for it.

#include <cstdint>
#include <string>

#include "bitmap.h"
#include "imagefile.h"

// The memory the system can give without swapping, in bytes.
std::uint64_t AvailableMemory();

// True when a width x height picture can be exported in the given format: it has pixels, the
// format can hold it, and all its buffers (bitmap, the renderer's row buffers, the file
// writer's buffers) fit in the given memory with room to spare.
bool ExportSizeFits(std::int64_t width, std::int64_t height, std::uint64_t availableMemory,
                    ImageFormat format = ImageFormat::Bmp);

// Reads the width, then the height, each as a whole number (formulas allowed), and gives the
// bitmap that size. Returns false, with nothing allocated, when a read fails or the size cannot
// be exported in the format; a width that is refused on its own leaves the height unread.
bool SizeExportBitmap(Bitmap& bitmap, const std::string& widthText, const std::string& heightText,
                      std::uint64_t availableMemory, ImageFormat format = ImageFormat::Bmp);
