#pragma once
// Saving an exported picture in the format its file name asks for: a name ending in ".png", in
// any case, gives an 8-bit RGB PNG picture that carries the view's location; every other name
// gives the uncompressed 24-bit Windows bitmap. Either way the file is replaced through a
// SafeFileWriter, so links, FIFOs, read-only files and failed writes behave the same.

#include <cstdint>
#include <string>

#include "bitmap.h"
#include "viewplace.h"

enum class ImageFormat { Bmp, Png };

ImageFormat ImageFormatFor(const std::string& path);

// True when a picture of this size has pixels and the format can hold it.
bool ImageSizeFits(ImageFormat format, std::int64_t width, std::int64_t height);

// The memory the writer takes beside the bitmap, in bytes, for a size ImageSizeFits allows.
std::uint64_t ImageWriterBytes(ImageFormat format, std::int64_t width, std::int64_t height);

// Writes the bitmap to path in the format its name asks for; a PNG picture carries the place's
// location text exactly as a location file holds it, a bitmap file has no room for it. Throws
// FileWriteError when the file cannot be written, std::invalid_argument for a size the format
// cannot hold, std::bad_alloc when the writer's buffers cannot be had (the file is then not yet
// opened), and PngEncodeError when the encoder fails.
void SaveImageFile(const Bitmap& bitmap, const std::string& path, const ViewPlace& place);
