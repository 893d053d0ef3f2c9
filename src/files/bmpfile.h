#pragma once
// Writing a Bitmap as an uncompressed 24-bit Windows bitmap file.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bitmap.h"
#include "safefile.h"

// True when a picture of this size has pixels and fits the format's 32-bit size fields.
bool BmpSizeFits(std::int64_t width, std::int64_t height);

// The whole file's size in bytes for a picture of this size (header included).
std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height);

// The bytes of the buffer through which the rows of such a picture go to the file: bounded,
// however wide the picture.
std::uint64_t BmpWriteBufferBytes(std::int64_t width, std::int64_t height);

// Streams the rows through a SafeFileWriter, so a failed write never leaves a half-written or
// destroyed file. Throws FileWriteError on failure, std::invalid_argument for a size the format
// cannot hold, and std::bad_alloc when not even the write buffer can be had.
void SaveBmpFile(const Bitmap& bitmap, const std::string& path);
