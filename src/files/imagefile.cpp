#include "imagefile.h"

#include <optional>

#include "bmpfile.h"
#include "location.h"
#include "pngfile.h"
#include "safefile.h"

ImageFormat ImageFormatFor(const std::string& path) {
    return IsPngName(path) ? ImageFormat::Png : ImageFormat::Bmp;
}

bool ImageSizeFits(ImageFormat format, std::int64_t width, std::int64_t height) {
    return format == ImageFormat::Png ? PngSizeFits(width, height) : BmpSizeFits(width, height);
}

std::uint64_t ImageWriterBytes(ImageFormat format, std::int64_t width, std::int64_t height) {
    return format == ImageFormat::Png ? PngEncoderMemory(width)
                                      : BmpWriteBufferBytes(width, height);
}

void SaveImageFile(const Bitmap& bitmap, const std::string& path, const ViewPlace& place) {
    if (ImageFormatFor(path) == ImageFormat::Bmp) {
        SaveBmpFile(bitmap, path);
        return;
    }
    // The file is opened at the encoder's first output, which comes only after its buffers and
    // (behind a location text of usual size) the compressor are set up: a failed allocation
    // costs no file written in place.
    std::optional<SafeFileWriter> file;
    WritePng(bitmap, WriteLocation(place), [&](const void* data, std::size_t size) {
        if (!file) {
            file.emplace(path);
        }
        file->write(data, size);
    });
    file->commit();
}
