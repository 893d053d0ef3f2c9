/*
 * Saves a raw picture as an OpenEXR file by building the whole file in memory first. SaveExrFile
 * describes the channels and points the library at the picture's arrays, lets it write into a
 * MemoryStream, and then passes the finished bytes to a SafeFileWriter in one go. The library has
 * to be done with the stream before the bytes are taken, and commit comes last.
 */
#include "exrfile.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "safefile.h"

namespace {

// The file in memory: the library seeks back to write the table of scan lines at the end, which
// a file written through a SafeFileWriter cannot.
class MemoryStream : public Imf::OStream {
  public:
    MemoryStream() : Imf::OStream("memory") {}
    // Grows the buffer just when the write runs past its end, so after a seek back the bytes
    // already there are overwritten and the size stays.
    void write(const char c[], int n) override {
        if (position_ + std::size_t(n) > bytes_.size()) {
            bytes_.resize(position_ + std::size_t(n));
        }
        std::memcpy(bytes_.data() + position_, c, std::size_t(n));
        position_ += std::size_t(n);
    }
    uint64_t tellp() override { return position_; }
    void seekp(uint64_t position) override { position_ = std::size_t(position); }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
    std::size_t position_ = 0;
};

}  // namespace

bool IsExrName(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return end == ".exr";
}

void SaveExrFile(const RawPicture& raw, const std::string& path, const std::string& locationText) {
    if (raw.width < 1 || raw.height < 1) {
        throw std::invalid_argument("an empty picture has no raw data");
    }
    Imf::Header header(raw.width, raw.height);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.channels().insert("N", Imf::Channel(Imf::UINT));
    header.channels().insert("NF", Imf::Channel(Imf::FLOAT));
    header.channels().insert("DE", Imf::Channel(Imf::FLOAT));
    header.insert(kExrLocationKey, Imf::StringAttribute(locationText));
    // The arrays are read as rows packed without padding: with a width of 100, values lie 4 bytes
    // apart and rows 400.
    const std::size_t row = std::size_t(raw.width);
    Imf::FrameBuffer frame;
    // The library takes writable pointers but only reads through them here.
    frame.insert("N", Imf::Slice(Imf::UINT, (char*)raw.n.data(), sizeof(std::uint32_t),
                                 sizeof(std::uint32_t) * row));
    frame.insert("NF",
                 Imf::Slice(Imf::FLOAT, (char*)raw.nf.data(), sizeof(float), sizeof(float) * row));
    frame.insert("DE",
                 Imf::Slice(Imf::FLOAT, (char*)raw.de.data(), sizeof(float), sizeof(float) * row));
    MemoryStream memory;
    {
        // The block ends the OutputFile before the bytes are used: its destructor writes the table
        // of scan lines, without which the file would be incomplete.
        Imf::OutputFile out(memory, header, 1);
        out.setFrameBuffer(frame);
        out.writePixels(raw.height);
    }
    SafeFileWriter file(path);
    file.write(memory.bytes().data(), memory.bytes().size());
    file.commit();
}
