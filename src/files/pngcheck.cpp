/*
 * Decodes a PNG picture from its first chunk to its last and hands back only its size and texts.
 * ReadCompletePng owns the file and the libpng structures; readHead takes the chunks ahead of the
 * pixels, then readRows decodes the rows and the end. A libpng error in either helper jumps back
 * to that helper's own setjmp, which turns it into false.
 */
#include "pngcheck.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// libpng requires that an error handler does not return; the 1 is what setjmp then yields.
void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct Job {
    std::FILE* file;
    png_bytep row;  // null until the size is known
    std::size_t rowBytes;
};

// Reads the head; free of destructors below the setjmp, like the encoder's helpers.
bool readHead(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // By default libpng only warns about a bad checksum in an ancillary chunk and drops it; here
    // that fails the picture too.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    return true;
}

bool readRows(png_structp png, png_infop info, png_infop end, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // 7 for an interlaced picture, else 1: 100 interlaced rows take 700 calls below, all into the
    // same row.
    const int passes = png_set_interlace_handling(png);
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 r = 0; r < height; ++r) {
            png_read_row(png, row, nullptr);
        }
    }
    png_read_end(png, end);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<PngFacts> ReadCompletePng(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    // Holds references, so it sees whichever structures were made, and runs before the file
    // closes.
    struct Release {
        png_structp& png;
        png_infop& info;
        png_infop& end;
        ~Release() {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr,
                                    end != nullptr ? &end : nullptr);
        }
    } release{png, info, end};
    if (info == nullptr || end == nullptr || !readHead(png, info, file.get())) {
        return std::nullopt;
    }
    PngFacts facts;
    facts.width = std::int32_t(png_get_image_width(png, info));
    facts.height = std::int32_t(png_get_image_height(png, info));
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> row(rowBytes + 16);
    if (!readRows(png, info, end, row.data())) {
        return std::nullopt;
    }
    // Texts behind the pixels land in end. emplace keeps the first text of a repeated key, so
    // info's wins.
    for (png_infop part : {info, end}) {
        png_textp texts = nullptr;
        const int count = png_get_text(png, part, &texts, nullptr);
        for (int i = 0; i < count; ++i) {
            if (texts[i].compression == PNG_TEXT_COMPRESSION_NONE) {
                facts.texts.emplace(texts[i].key, std::string(texts[i].text, texts[i].text_length));
            }
        }
    }
    return facts;
}
