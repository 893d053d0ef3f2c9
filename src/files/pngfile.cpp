#include "pngfile.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

// Bytes handed to the sink at a time: libpng writes each chunk in three small pieces.
constexpr std::size_t kOutputBufferSize = 64 * 1024;

// What the libpng callbacks share with WritePng. libpng's errors leave through a long jump to
// the setjmp in encode(), so a callback never lets a C++ exception run through libpng's C
// frames: it keeps the exception here and raises a libpng error instead.
struct Encoder {
    const PngSink* sink = nullptr;
    std::exception_ptr sinkError;
    char message[200] = {};
    std::unique_ptr<unsigned char[]> output;
    std::size_t filled = 0;
};

void flushOutput(Encoder& encoder) {
    if (encoder.filled > 0) {
        const std::size_t size = encoder.filled;
        encoder.filled = 0;
        (*encoder.sink)(encoder.output.get(), size);
    }
}

void onError(png_structp png, png_const_charp message) {
    auto* encoder = static_cast<Encoder*>(png_get_error_ptr(png));
    std::snprintf(encoder->message, sizeof encoder->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, std::size_t size) {
    auto* encoder = static_cast<Encoder*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        while (size > 0) {
            if (encoder->filled == kOutputBufferSize) {
                flushOutput(*encoder);
            }
            const std::size_t n = std::min(size, kOutputBufferSize - encoder->filled);
            std::memcpy(encoder->output.get() + encoder->filled, data, n);
            encoder->filled += n;
            data += n;
            size -= n;
        }
    } catch (...) {
        encoder->sinkError = std::current_exception();
        failed = true;
    }
    // Outside the handler: a long jump must not leave a catch block behind.
    if (failed) {
        png_error(png, "the output could not be written");
    }
}

void onFlush(png_structp) {}

int filterFlags(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
            return PNG_FILTER_NONE;
        case PngFilter::Sub:
            return PNG_FILTER_SUB;
        case PngFilter::Up:
            return PNG_FILTER_UP;
        case PngFilter::Average:
            return PNG_FILTER_AVG;
        case PngFilter::Paeth:
            return PNG_FILTER_PAETH;
        case PngFilter::Adaptive:
            break;
    }
    return PNG_ALL_FILTERS;
}

int zlibStrategy(PngStrategy strategy) {
    switch (strategy) {
        case PngStrategy::Default:
            return Z_DEFAULT_STRATEGY;
        case PngStrategy::Filtered:
            return Z_FILTERED;
        case PngStrategy::Rle:
            return Z_RLE;
        case PngStrategy::HuffmanOnly:
            break;
    }
    return Z_HUFFMAN_ONLY;
}

struct StartJob {
    std::int32_t width;
    std::int32_t height;
    const std::vector<PngText>* texts;
    const PngSettings* settings;
};

// Every libpng call that can fail runs in one of these, below the setjmp. Nothing in them has
// a destructor, so the long jump back skips no cleanup; the writer's objects live outside.
bool startPicture(png_structp png, png_infop info, const StartJob* job) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // libpng refuses pictures wider or taller than a million pixels unless told otherwise.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(png, std::clamp(job->settings->level, 0, 9));
    png_set_compression_strategy(png, zlibStrategy(job->settings->strategy));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filterFlags(job->settings->filter));
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    for (const PngText& entry : *job->texts) {
        png_text text = {};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>(entry.first.c_str());
        text.text = const_cast<char*>(entry.second.c_str());
        text.text_length = entry.second.size();
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    return true;
}

bool writeOneRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_row(png, row);
    return true;
}

bool endPicture(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_end(png, info);
    return true;
}

// The write structure and its info structure, destroyed together.
class PngWriteStruct {
  public:
    explicit PngWriteStruct(Encoder& encoder) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, onError, onWarning);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
        if (info_ == nullptr) {
            png_destroy_write_struct(&png_, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png_, &encoder, onWrite, onFlush);
    }
    ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
    PngWriteStruct(const PngWriteStruct&) = delete;
    PngWriteStruct& operator=(const PngWriteStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The bytes of one filtered row as libpng counts them: the pixels and the filter type.
std::uint64_t rowBytes(std::int64_t width) {
    return std::uint64_t(width) * 3 + 1;
}

}  // namespace

bool IsPngName(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return end == ".png";
}

bool PngSizeFits(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
        return false;
    }
    // libpng's own bound on the width, so that its row arithmetic cannot overflow a size_t.
    return rowBytes(width) <= (std::uint64_t(PNG_SIZE_MAX) >> 3) - 128;
}

std::uint64_t PngEncoderMemory(std::int64_t width) {
    if (width > (std::int64_t(1) << 40)) {
        return UINT64_MAX;
    }
    const std::uint64_t row = rowBytes(std::max<std::int64_t>(width, 0));
    // Our row of RGB bytes; libpng's current and previous rows and, when it picks a filter for
    // each row, two trial rows.
    const std::uint64_t rows = (row - 1) + 4 * row;
    // zlib's deflate state at the largest window and memory level: (1 << (15 + 2)) plus
    // (1 << (8 + 9)) bytes and its own structure; libpng's compression buffer and structures.
    const std::uint64_t compressor = (256 + 16) * 1024 + PNG_ZBUF_SIZE + 16 * 1024;
    return rows + compressor + kOutputBufferSize;
}

void WritePng(const Bitmap& bitmap, const std::string& locationText, const PngSink& sink,
              const PngSettings& settings) {
    if (!PngSizeFits(bitmap.width(), bitmap.height())) {
        throw std::invalid_argument("bitmap size does not fit a PNG file");
    }
    std::vector<PngText> texts;
    if (!locationText.empty()) {
        texts.emplace_back(kPngLocationKey, locationText);
    }
    // The caller's sink itself, not a copy of it.
    PngRowWriter writer(
        bitmap.width(), bitmap.height(), texts,
        [&sink](const void* data, std::size_t size) { sink(data, size); }, settings);
    for (std::int32_t r = 0; r < bitmap.height(); ++r) {
        writer.writeRow(bitmap.row(r));
    }
    writer.finish();
}

struct PngRowWriter::State {
    Encoder encoder;
    PngSink sink;
    std::unique_ptr<png_byte[]> row;
    std::unique_ptr<PngWriteStruct> png;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t written = 0;
    bool failed = false;

    [[noreturn]] void fail() {
        failed = true;
        if (encoder.sinkError) {
            std::exception_ptr error = encoder.sinkError;
            encoder.sinkError = nullptr;
            std::rethrow_exception(error);
        }
        throw PngEncodeError(std::string("The PNG encoder failed: ") + encoder.message);
    }
    void check() const {
        if (failed) {
            throw PngEncodeError("The PNG encoder failed before");
        }
    }
};

PngRowWriter::PngRowWriter(std::int32_t width, std::int32_t height,
                           const std::vector<PngText>& texts, PngSink sink,
                           const PngSettings& settings)
    : state_(std::make_unique<State>()) {
    if (!PngSizeFits(width, height)) {
        throw std::invalid_argument("bitmap size does not fit a PNG file");
    }
    for (const PngText& text : texts) {
        if (text.first.empty() || text.first.size() > 79) {
            throw std::invalid_argument("a PNG text key has 1 to 79 characters");
        }
        if (text.first.find('\0') != std::string::npos ||
            text.second.find('\0') != std::string::npos) {
            throw std::invalid_argument("a PNG text chunk cannot hold a zero byte");
        }
    }
    State& s = *state_;
    s.sink = std::move(sink);
    s.width = width;
    s.height = height;
    s.encoder.sink = &s.sink;
    s.encoder.output.reset(new unsigned char[kOutputBufferSize]);
    s.row.reset(new png_byte[std::size_t(width) * 3]);
    s.png = std::make_unique<PngWriteStruct>(s.encoder);
    const StartJob job{width, height, &texts, &settings};
    if (!startPicture(s.png->png(), s.png->info(), &job)) {
        s.fail();
    }
}

PngRowWriter::~PngRowWriter() = default;

void PngRowWriter::writeRow(const Colour* in) {
    State& s = *state_;
    s.check();
    if (s.written >= s.height) {
        throw std::logic_error("more rows than the picture has");
    }
    png_bytep out = s.row.get();
    for (std::int32_t c = 0; c < s.width; ++c) {
        out[3 * c] = png_byte(RedOf(in[c]));
        out[3 * c + 1] = png_byte(GreenOf(in[c]));
        out[3 * c + 2] = png_byte(BlueOf(in[c]));
    }
    if (!writeOneRow(s.png->png(), out)) {
        s.fail();
    }
    ++s.written;
}

void PngRowWriter::finish() {
    State& s = *state_;
    s.check();
    if (s.written != s.height) {
        throw std::logic_error("the picture is missing rows");
    }
    if (!endPicture(s.png->png(), s.png->info())) {
        s.fail();
    }
    try {
        flushOutput(s.encoder);
    } catch (...) {
        s.failed = true;
        throw;
    }
}

namespace {

// What the libpng read callbacks share with ReadPngLocationText; errors leave libpng by the
// same long jump as in the encoder.
struct Decoder {
    const PngSource* source = nullptr;
    // The largest block libpng may take: a chunk's length is only a claim until its bytes are
    // read, and libpng takes (and clears) the memory for a text chunk before reading it.
    std::size_t memoryLimit = 0;
    std::exception_ptr sourceError;
    char message[200] = {};
    std::uint64_t consumed = 0;
};

void onDecodeError(png_structp png, png_const_charp message) {
    auto* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->message, sizeof decoder->message, "%s", message);
    png_longjmp(png, 1);
}

void onRead(png_structp png, png_bytep data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
    const char* failure = nullptr;
    try {
        if (decoder->consumed + size > kPngHeadLimit) {
            failure = "too much data ahead of the pixels";
        }
        while (failure == nullptr && size > 0) {
            const std::size_t n = (*decoder->source)(data, size);
            if (n == 0) {
                failure = "the file ends before its pixels";
            }
            decoder->consumed += n;
            data += n;
            size -= n;
        }
    } catch (...) {
        decoder->sourceError = std::current_exception();
        failure = "the input could not be read";
    }
    if (failure != nullptr) {
        png_error(png, failure);
    }
}

// libpng's memory, refused above the decoder's limit: a text chunk too long for it is then
// skipped (with a warning), as one whose memory could not be had.
png_voidp boundedMalloc(png_structp png, png_alloc_size_t size) {
    const auto* decoder = static_cast<const Decoder*>(png_get_mem_ptr(png));
    return size <= decoder->memoryLimit ? std::malloc(size) : nullptr;
}

void boundedFree(png_structp, png_voidp data) {
    std::free(data);
}

// The read structure and its info structure, destroyed together.
class PngReadStruct {
  public:
    explicit PngReadStruct(Decoder& decoder) {
        png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &decoder, onDecodeError, onWarning,
                                        &decoder, boundedMalloc, boundedFree);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
        }
        if (info_ == nullptr) {
            png_destroy_read_struct(&png_, nullptr, nullptr);
            throw std::bad_alloc();
        }
        png_set_read_fn(png_, &decoder, onRead);
    }
    ~PngReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReadStruct(const PngReadStruct&) = delete;
    PngReadStruct& operator=(const PngReadStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Reads the chunks up to the first image data; like encode(), free of destructors below the
// setjmp.
bool readHead(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // The pixels are never decoded, so no size is too large to look at.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Every ancillary chunk but tEXt is skipped without being stored or decompressed.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kText[] = {'t', 'E', 'X', 't', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kText, 1);
    png_read_info(png, info);
    return true;
}

}  // namespace

std::optional<std::string> ReadPngLocationText(const PngSource& source, std::size_t textLimit) {
    Decoder decoder;
    decoder.source = &source;
    // The key, its zero byte and the text; libpng's own structures are far smaller.
    decoder.memoryLimit = std::max<std::size_t>(textLimit, 64 * 1024) + 80;
    PngReadStruct png(decoder);
    if (!readHead(png.png(), png.info())) {
        if (decoder.sourceError) {
            std::rethrow_exception(decoder.sourceError);
        }
        throw PngDecodeError(decoder.message);
    }
    png_textp texts = nullptr;
    const int count = png_get_text(png.png(), png.info(), &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        const png_text& text = texts[i];
        if (text.compression == PNG_TEXT_COMPRESSION_NONE &&
            std::strcmp(text.key, kPngLocationKey) == 0) {
            return std::string(text.text, text.text_length);
        }
    }
    return std::nullopt;
}
