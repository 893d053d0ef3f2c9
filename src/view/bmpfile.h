#pragma once
// Writing a Bitmap as an uncompressed 24-bit Windows bitmap file.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bitmap.h"

// Raised when a file cannot be written; what() names the file and the system's reason.
class FileWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// True when a picture of this size has pixels and fits the format's 32-bit size fields.
bool BmpSizeFits(std::int64_t width, std::int64_t height);

// The whole file's size in bytes for a picture of this size (header included).
std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height);

// Writes the file through a temporary file in the same folder that replaces the target only
// once it is complete, so a failed write never leaves a half-written or destroyed file.
// Throws FileWriteError on failure and std::invalid_argument for a size the format cannot hold.
void SaveBmpFile(const Bitmap& bitmap, const std::string& path);
