/*
 * Writes a bitmap as an uncompressed 24-bit BMP, replacing the target by a rename once the new
 * file is finished. The size is checked first; then the header and the pixel rows go to a
 * temporary file, which gets its mode, is flushed to disk, closed and renamed. The steps pass
 * failures on as errno values and the first one is kept, so a failed save unlinks the temporary
 * file and throws a FileWriteError.
 */
#include "bmpfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kHeaderSize = 14 + 40;

// Rows are padded to a multiple of 4 bytes: a width of 5 has 15 bytes of pixels and a stride of 18
// & ~3 = 16.
std::uint64_t rowStride(std::int64_t width) {
    return (std::uint64_t(width) * 3 + 3) & ~3ull;
}

// Low byte first whatever the host's byte order, as the format requires.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = std::uint8_t(v >> (8 * i));
    }
}

[[noreturn]] void fail(const std::string& path, int error) {
    throw FileWriteError("Cannot write the file \"" + path + "\": " + std::strerror(error));
}

// Writes all bytes, retrying on short writes; returns 0 or the errno of the failure.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

int writeImage(int fd, const Bitmap& bitmap) {
    const std::int32_t w = bitmap.width();
    const std::int32_t h = bitmap.height();
    const std::uint64_t stride = rowStride(w);
    std::uint8_t header[kHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, std::uint32_t(BmpFileSize(w, h)));
    put32(header + 10, kHeaderSize);
    put32(header + 14, 40);
    put32(header + 18, std::uint32_t(w));
    put32(header + 22, std::uint32_t(h));  // positive: rows stored bottom-up
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 30, 0);  // BI_RGB, uncompressed
    put32(header + 34, std::uint32_t(stride * std::uint64_t(h)));
    put32(header + 38, 2835);  // 72 dpi
    put32(header + 42, 2835);
    if (int e = writeAll(fd, header, sizeof header)) {
        return e;
    }
    // Several rows per write keep the system calls few for wide and narrow pictures alike.
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, (1u << 20) / stride);
    // Zeroed once; the loop below writes only pixel bytes, so the padding at each row's end stays
    // zero when the chunk is reused.
    std::vector<std::uint8_t> chunk(stride * rowsPerChunk, 0);
    std::size_t filled = 0;
    for (std::int32_t r = h - 1; r >= 0; --r) {
        std::uint8_t* out = chunk.data() + filled * stride;
        const Colour* in = bitmap.row(r);
        for (std::int32_t c = 0; c < w; ++c) {
            out[3 * c] = std::uint8_t(BlueOf(in[c]));
            out[3 * c + 1] = std::uint8_t(GreenOf(in[c]));
            out[3 * c + 2] = std::uint8_t(RedOf(in[c]));
        }
        // Row 0 is the last one written, so it also flushes a chunk that is only partly filled.
        if (++filled == rowsPerChunk || r == 0) {
            if (int e = writeAll(fd, chunk.data(), filled * stride)) {
                return e;
            }
            filled = 0;
        }
    }
    return 0;
}

}  // namespace

bool BmpSizeFits(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    return BmpFileSize(width, height) <= 0xFFFFFFFFull;
}

std::uint64_t BmpFileSize(std::int64_t width, std::int64_t height) {
    const std::uint64_t stride = rowStride(width);
    const std::uint64_t h = std::uint64_t(height);
    // Dividing keeps the check itself from overflowing; the largest value then stands for a size
    // that BmpSizeFits rejects.
    if (stride != 0 && h > (UINT64_MAX - kHeaderSize) / stride) {
        return UINT64_MAX;
    }
    return kHeaderSize + stride * h;
}

void SaveBmpFile(const Bitmap& bitmap, const std::string& path) {
    if (!BmpSizeFits(bitmap.width(), bitmap.height())) {
        throw std::invalid_argument("bitmap size does not fit a BMP file");
    }
    if (path.empty()) {
        fail(path, ENOENT);
    }
    // In the target's own directory, because a rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        fail(path, errno);
    }
    temp.assign(name.data());

    // Keep the mode of a file we replace; a new file gets the usual 0666 less the umask.
    mode_t mode;
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    int error = writeImage(fd, bitmap);
    // mkstemp creates the file readable and writable by its owner only, so the mode must be set
    // explicitly.
    if (error == 0 && ::fchmod(fd, mode) != 0) {
        error = errno;
    }
    // Flushed before the rename, so that a crash does not leave the target's name on data that
    // never reached the disk.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // Closes even after a failure, but an earlier error is the one reported.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(path, error);
    }
}
