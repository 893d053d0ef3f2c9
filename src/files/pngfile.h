#pragma once
// Encoding a Bitmap as an 8-bit RGB PNG picture that carries the view's location as text, and
// reading that text back from a picture.
// The encoder streams the rows straight from the bitmap into a byte sink: it never holds a
// second copy of the picture, so an export needs only PngEncoderMemory beside its pixels. A
// PngRowWriter takes the rows one at a time as they are drawn, so no bitmap of the whole
// picture is needed at all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bitmap.h"

// The key of the text chunk that holds the location text.
inline constexpr const char* kPngLocationKey = "Fravelo location";

// Receives the encoded bytes in order. It may throw; the exception reaches WritePng's caller.
using PngSink = std::function<void(const void* data, std::size_t size)>;

// How rows are filtered before compression (the PNG format's own filter types).
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };
// How zlib looks for repeats.
enum class PngStrategy { Default, Filtered, Rle, HuffmanOnly };

// The encoder's settings. The defaults were chosen with bench/files: a wide picture of the set
// is written in about the time of an uncompressed bitmap file, at a small part of its size.
struct PngSettings {
    int level = 1;  // zlib's compression level, 0 to 9
    PngFilter filter = PngFilter::Up;
    PngStrategy strategy = PngStrategy::Rle;
};

// Raised when the encoder itself fails (not the sink); what() gives the reason.
class PngEncodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// True when the name ends in ".png", in any case.
bool IsPngName(const std::string& path);

// True when a picture of this size has pixels and the format and the encoder can hold it:
// 1 to 2^31 - 1 pixels a side, and a row that the encoder can address.
bool PngSizeFits(std::int64_t width, std::int64_t height);

// The memory the encoder takes beside the bitmap for a picture of this width, in bytes: its
// row buffers, the compressor's state and the output buffer. Saturates instead of overflowing.
std::uint64_t PngEncoderMemory(std::int64_t width);

// Encodes the whole bitmap into the sink: rows top first, then a text chunk with the key
// kPngLocationKey holding locationText byte for byte ahead of the pixels; no chunk when the
// text is empty. The text must not contain a zero byte. Throws std::invalid_argument for a
// size PngSizeFits refuses or such a text, PngEncodeError when the encoder fails, and
// whatever the sink throws.
void WritePng(const Bitmap& bitmap, const std::string& locationText, const PngSink& sink,
              const PngSettings& settings = {});

// A text chunk: its key (1 to 79 Latin-1 characters) and its text, neither with a zero byte.
using PngText = std::pair<std::string, std::string>;

// Encodes a width x height picture whose rows arrive one after another, top first. The texts
// go ahead of the pixels, in order; the sink gets the bytes as compression produces them.
// Throws what WritePng throws; after a failure every further call throws PngEncodeError.
class PngRowWriter {
  public:
    PngRowWriter(std::int32_t width, std::int32_t height, const std::vector<PngText>& texts,
                 PngSink sink, const PngSettings& settings = {});
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // The next row: width colours.
    void writeRow(const Colour* row);
    // Ends the picture after its last row and hands the sink the last bytes.
    void finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Raised when a picture cannot be decoded; what() gives libpng's reason or our own.
class PngDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The eight bytes every PNG file starts with.
inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Fills data with up to size bytes of the picture and returns how many, 0 at its end. It may
// throw; the exception reaches ReadPngLocationText's caller.
using PngSource = std::function<std::size_t(void* data, std::size_t size)>;

// The text of the first uncompressed text chunk with the key kPngLocationKey, byte for byte;
// nothing when the picture has none. Only the chunks ahead of the pixels are read (where
// WritePng and common tools put text), so a large picture costs no decoding; the other chunks
// are skipped unread, each is bounded by libpng's chunk limit, and at most kPngHeadLimit bytes
// are read. A text chunk longer than textLimit bytes is skipped without taking its memory.
// Throws PngDecodeError for a stream that is not a PNG picture, is cut short or is damaged
// ahead of its pixels.
inline constexpr std::uint64_t kPngHeadLimit = std::uint64_t(64) << 20;
std::optional<std::string> ReadPngLocationText(const PngSource& source,
                                               std::size_t textLimit = kPngHeadLimit);
