#pragma once
// Decodes a PNG file with Pillow, an encoder-independent reader, for checking output.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "colour.h"
#include "run_process.h"

struct PillowPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string mode;                          // "RGB" for 8-bit RGB
    std::vector<Colour> pixels;                // top row first; empty unless mode is "RGB"
    std::map<std::string, std::string> texts;  // the text chunks, byte for byte
    Colour at(int column, int row) const { return pixels[std::size_t(row) * width + column]; }
};

// Texts travel as hexadecimal so that any byte survives the trip through standard output.
inline const char* const kPillowScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
with open(sys.argv[2], 'wb') as f:
    f.write(im.tobytes())
print(im.width, im.height, im.mode, im.format)
for key, value in im.text.items():
    print(key.encode('latin-1').hex() or '-', value.encode('latin-1').hex() or '-')
)";

inline bool PillowAvailable() {
    return RunProcess({"/usr/bin/python3", "-c", "import PIL"}).exitCode == 0;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Nothing when Pillow cannot read the file as a PNG picture.
inline std::optional<PillowPicture> DecodeWithPillow(const std::string& path) {
    const std::string rawPath = path + ".raw";
    const ProcessResult r = RunProcess({"/usr/bin/python3", "-c", kPillowScript, path, rawPath});
    const std::string raw = ReadWholeFile(rawPath);
    std::remove(rawPath.c_str());
    if (r.exitCode != 0) {
        return std::nullopt;
    }
    PillowPicture p;
    std::istringstream out(r.out);
    std::string format;
    if (!(out >> p.width >> p.height >> p.mode >> format) || format != "PNG") {
        return std::nullopt;
    }
    std::string key, value;
    while (out >> key >> value) {
        p.texts[FromHex(key)] = FromHex(value);
    }
    if (p.mode == "RGB") {
        if (raw.size() != std::size_t(p.width) * std::size_t(p.height) * 3) {
            return std::nullopt;
        }
        p.pixels.resize(std::size_t(p.width) * std::size_t(p.height));
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            p.pixels[i] = MakeColour(std::uint8_t(raw[3 * i]), std::uint8_t(raw[3 * i + 1]),
                                     std::uint8_t(raw[3 * i + 2]));
        }
    }
    return p;
}
