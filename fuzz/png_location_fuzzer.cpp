// Arbitrary bytes as a PNG picture to the reader of its location chunk, and the location text it
// finds to the location reader. Then the same bytes as a location text that the encoder writes
// into a picture, which must come back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "location.h"
#include "pngfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t used = 0;
    const PngSource source = [&](void* into, std::size_t wanted) {
        const std::size_t n = std::min(wanted, size - used);
        std::memcpy(into, data + used, n);
        used += n;
        return n;
    };
    try {
        // As the program reads a picture's location.
        if (const auto text = ReadPngLocationText(source, MaxLocationBytes() + 1)) {
            (void)ReadLocation(*text);
        }
    } catch (const PngDecodeError&) {
    } catch (const LocationError&) {
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0;
    }
    Bitmap bitmap;
    bitmap.setSize(1, 1);
    std::string picture;
    WritePng(bitmap, text, [&](const void* bytes, std::size_t n) {
        picture.append(static_cast<const char*>(bytes), n);
    });
    used = 0;
    const PngSource written = [&](void* into, std::size_t wanted) {
        const std::size_t n = std::min(wanted, picture.size() - used);
        std::memcpy(into, picture.data() + used, n);
        used += n;
        return n;
    };
    const auto back = ReadPngLocationText(written);
    if (text.empty() ? back.has_value() : back != text) {
        std::abort();
    }
    return 0;
}
