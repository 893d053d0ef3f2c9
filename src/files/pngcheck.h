#pragma once
// Reading a whole PNG picture to tell whether it is complete and sound, without keeping its
// pixels: what --resume asks of an output before it skips it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct PngFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::map<std::string, std::string> texts;  // the uncompressed text chunks, key to text
};

// The size and texts of the picture at path when every row decodes and the picture ends
// properly (checksums, compressed stream, end chunk); nothing when the file is missing,
// cut short, damaged or not a PNG picture. One row of memory, whatever the size.
std::optional<PngFacts> ReadCompletePng(const std::string& path);
