/*
 * Exercises saving pictures and reading a place back out of a PNG. Stripes and AwkwardPlace supply
 * pixels and a place, SaveImageFile writes them, and ReadLocationFile must return the same place.
 * For damaged input a good picture is encoded in memory; some cases cut it or flip a checksum bit,
 * others split it with Chunks, change a chunk and put it together again with Join, which computes
 * fresh checksums. The last test lowers a limit of the whole process and has to restore it before
 * it ends.
 */
#include "imagefile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "location.h"
#include "pillow_png.h"
#include "pngfile.h"
#include "safefile.h"
#include "temp_dir.h"

namespace {

// Red depends on the column, green on the row and blue on both, so rows or columns that are
// swapped or shifted give other colours.
Bitmap Stripes(std::int32_t width, std::int32_t height) {
    Bitmap bitmap;
    bitmap.setSize(width, height);
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t c = 0; c < width; ++c) {
            bitmap.setPixel(c, r, MakeColour(unsigned(7 * c), unsigned(r), unsigned(c ^ r)));
        }
    }
    return bitmap;
}

// A place no short decimal gives, so that the text must carry every bit.
ViewPlace AwkwardPlace() {
    ViewPlace place;
    place.centrumX = -0.75L + 1 / 3.0L * 1e-3L;
    place.centrumY = 0.1L / 3;
    place.widthX = 0.5L / 3;
    place.heightY = 0.375L / 7;
    place.maxIterations = 300;
    place.limit = 4.5L / 7;
    place.shift = -3;
    return place;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller goes on to read it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Encoded(const Bitmap& bitmap, const std::string& text) {
    std::string bytes;
    WritePng(bitmap, text, [&](const void* data, std::size_t size) {
        bytes.append(static_cast<const char*>(data), size);
    });
    return bytes;
}

// PNG's CRC-32, one bit at a time. 0u - (crc & 1u) is all ones when the bit about to be shifted
// out is 1 and zero otherwise, so the polynomial is mixed in just for a 1 bit.
std::uint32_t Crc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::string BigEndian(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
    // The length counts the data alone, while the checksum covers type and data but not the
    // length.
    return BigEndian(std::uint32_t(data.size())) + type + data + BigEndian(Crc(type + data));
}

// A picture's chunks as type and data, to be rearranged and joined again with Chunk().
std::vector<std::pair<std::string, std::string>> Chunks(const std::string& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // Starts behind the 8-byte signature. A chunk has 12 bytes beside its data: length, type and
    // checksum. The header's 13 data bytes thus take 25, and the next chunk begins at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // Without the casts a byte above 127 would be sign-extended where char is signed and spoil
        // the upper bits.
        const std::uint32_t length = std::uint32_t((unsigned char)png[at]) << 24 |
                                     std::uint32_t((unsigned char)png[at + 1]) << 16 |
                                     std::uint32_t((unsigned char)png[at + 2]) << 8 |
                                     std::uint32_t((unsigned char)png[at + 3]);
        chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

std::string Join(const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string png(kPngSignature);
    for (const auto& [type, data] : chunks) {
        png += Chunk(type, data);
    }
    return png;
}

// Gives "read" when no error is thrown, a text that contains none of the expected messages, so an
// unwanted success fails the search.
std::string ReadMessage(const std::string& path) {
    try {
        ReadLocationFile(path);
    } catch (const LocationError& error) {
        return error.what();
    }
    return "read";
}

}  // namespace

TEST(ImageFile, TheNameChoosesTheFormat) {
    TempDir dir;
    const Bitmap bitmap = Stripes(5, 3);
    const struct {
        std::string name;
        bool png;
    } cases[] = {
        {"a.png", true},      {"b.PNG", true},      {"c.pNg", true}, {".png", true},
        {"d.PNG.bak", false}, {"e.pngx", false},    {"f", false},    {"g.bmp", false},
        {"h_png", false},     {"i.png.bmp", false}, {"png", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageFormatFor(c.name) == ImageFormat::Png, c.png) << c.name;
        SaveImageFile(bitmap, dir.file(c.name), AwkwardPlace());
        const std::string bytes = ReadWholeFile(dir.file(c.name));
        EXPECT_EQ(bytes.substr(0, c.png ? 8 : 2), c.png ? std::string(kPngSignature) : "BM")
            << c.name;
    }
}

TEST(ImageFile, APictureCarriesItsPlaceExactlyAsALocationFileDoes) {
    TempDir dir;
    const std::string path = dir.file("spot.png");
    const Bitmap bitmap = Stripes(40, 30);
    SaveImageFile(bitmap, path, AwkwardPlace());
    // Stands before the skip below, so the round trip is checked on machines without Pillow too.
    EXPECT_TRUE(SamePlace(ReadLocationFile(path), AwkwardPlace()));

    if (!PillowAvailable()) {
        GTEST_SKIP() << "no Python with Pillow (scripts/test.sh installs python3-pil)";
    }
    const auto decoded = DecodeWithPillow(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(
        decoded->texts,
        (std::map<std::string, std::string>{{kPngLocationKey, WriteLocation(AwkwardPlace())}}));
    ASSERT_EQ(decoded->pixels.size(), 40u * 30u);
    for (std::int32_t r = 0; r < 30; ++r) {
        for (std::int32_t c = 0; c < 40; ++c) {
            ASSERT_EQ(decoded->at(c, r), bitmap.pixel(c, r)) << c << "," << r;
        }
    }
}

// libpng refuses more than a million pixels a side unless told otherwise, reading as writing.
TEST(ImageFile, TheLocationOfAVeryWidePictureIsRead) {
    TempDir dir;
    const std::string path = dir.file("strip.png");
    SaveImageFile(Stripes(1000001, 1), path, AwkwardPlace());
    EXPECT_TRUE(SamePlace(ReadLocationFile(path), AwkwardPlace()));
}

TEST(ImageFile, PicturesWithoutAReadableLocationAreRefusedByName) {
    TempDir dir;
    const std::string good = Encoded(Stripes(20, 10), WriteLocation(AwkwardPlace()));
    const auto chunks = Chunks(good);
    // The cases below change the chunk at index 1 and count on its being the text.
    ASSERT_EQ(chunks[1].first, "tEXt");
    auto changed = [&](auto change) {
        auto copy = chunks;
        change(copy);
        return Join(copy);
    };
    // Joining the untouched chunks must give the encoder's bytes again; this checks the helpers,
    // their checksum included, before the cases rely on them.
    ASSERT_EQ(Join(chunks), good);
    std::string badCrc = good;
    // Byte 29: 8 of signature, 8 of length and type and 13 of data come before it.
    badCrc[8 + 8 + 13] ^= 1;  // the IHDR chunk's checksum
    std::string textBadCrc = good;
    textBadCrc[8 + 25 + 8 + chunks[1].second.size()] ^= 1;

    const std::string none = "carries no Fravelo location";
    // good.substr(0, 20) ends 4 bytes into the header's data, and good.substr(0, 60) ends 19 bytes
    // into the text chunk's data, which starts at 41.
    const struct {
        std::string name, bytes, message;
        bool namesFile = true;  // the reader's own messages name the line instead
    } cases[] = {
        {"plain.png", Encoded(Stripes(3, 3), ""), none},
        {"other-key.png", changed([](auto& c) { c[1].second[0] = 'G'; }), none},
        {"compressed.png", changed([](auto& c) {
             // zTXt with the same key: only the uncompressed text chunk carries a location.
             c[1] = {"zTXt", std::string(kPngLocationKey) + '\0' + '\0' + "x"};
         }),
         none},
        {"after-pixels.png", changed([](auto& c) {
             auto text = c[1];
             c.erase(c.begin() + 1);
             c.insert(c.end() - 1, text);
         }),
         none},
        {"damaged-text.png", textBadCrc, none},  // an ancillary chunk that fails its check
        {"damaged-header.png", badCrc, "Cannot read the picture"},
        {"cut-in-header.png", good.substr(0, 20), "the file ends before its pixels"},
        {"cut-in-text.png", good.substr(0, 60), "the file ends before its pixels"},
        {"no-header.png", changed([](auto& c) { c.erase(c.begin()); }), "Cannot read the picture"},
        {"bad-text.png", changed([](auto& c) {
             c[1].second = std::string(kPngLocationKey) + '\0' + "[Fravelo location]\nwidthx = 1\n";
         }),
         "Line 2: unknown key \"widthx\"", false},
        // A text chunk whose length claims 2 GiB is skipped without taking its memory (libpng
        // would ask for all of it at once); the file then ends.
        {"huge-text.png", good.substr(0, 8 + 25) + std::string("\x7f\xff\xff\x00tEXt", 8) + "Fr",
         "the file ends before its pixels"},
        {"long-text.png",
         changed([](auto& c) { c[1].second.resize(18 + MaxLocationBytes() + 1, '\n'); }),
         "The location is larger than", false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        WriteBytes(path, c.bytes);
        const std::string message = ReadMessage(path);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        if (c.namesFile) {
            EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
        }
    }
}

// A write that fails half-way (a file size limit works even for root, unlike permissions) and a
// size the format cannot hold leave the old picture as it was and no temporary file behind.
TEST(ImageFile, AFailedWriteKeepsTheOldPicture) {
    TempDir dir;
    const std::string path = dir.file("precious.png");
    WriteBytes(path, "precious");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Just the soft limit is lowered; with the hard limit untouched the old value can be set
    // again.
    small.rlim_cur = 1000;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead, so this has to be in place before the limit is.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(SaveImageFile(Stripes(300, 200), path, AwkwardPlace()), FileWriteError);
    // Reached whatever the save throws, since EXPECT_THROW catches other exceptions too and does
    // not leave the test; otherwise later tests would write under the 1000-byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_THROW(SaveImageFile(Bitmap(), path, AwkwardPlace()), std::invalid_argument);
    EXPECT_EQ(ReadWholeFile(path), "precious");
    EXPECT_EQ(dir.entryCount(), 1u);
}
