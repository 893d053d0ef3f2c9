/*
 * Keeps computed reference orbits in files, so that a later request with an equal key reads the
 * orbit back instead of computing it. The key's exact text is hashed into the file name and also
 * stored in the file, which tells apart keys whose hashes collide. A request tries the file first;
 * when it is absent, unreadable or rejected, the caller's function computes the orbit and the
 * result is written for next time. Decoding accepts a file only when its framing, checksum, key,
 * first two points and ending fit the key. A file error reported while writing leads to a warning,
 * and the orbit is returned all the same.
 */
#include "orbitcache.h"

#include <fcntl.h>
#include <mpfr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "safefile.h"

namespace {

constexpr char kMagic[8] = {'F', 'R', 'V', 'O', 'R', 'B', 'I', 'T'};
// The decoder accepts only this exact number, so a change of layout needs a new one; files with
// the old one are then computed again.
constexpr std::uint32_t kVersion = 1;
// One point is two extended values of 10 bytes, real part first.
constexpr std::size_t kPointBytes = 20;
// A key text holds two coordinates of at most a few hundred thousand bits each.
constexpr std::uint32_t kMaxKeyBytes = 1u << 22;

// 64-bit FNV-1a, used for both file names and checksums: any change to it makes existing files
// unfindable.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= std::uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Lowest byte first whatever the machine's order, so 1 in 4 bytes is 01 00 00 00. Bits beyond the
// given bytes are dropped.
void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += char(std::uint8_t(value >> (8 * i)));
    }
}

// Only 10 bytes of an x87 extended carry its value. The rest is padding with no defined content,
// which would make equal orbits give different files and checksums.
void PutExtended(std::string& out, Extended value) {
    unsigned char bytes[sizeof(Extended)] = {};
    std::memcpy(bytes, &value, sizeof value);
    out.append(reinterpret_cast<const char*>(bytes), 10);
}

// Reads the bytes in order; every read fails once past the end.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // On failure neither the value nor the position changes.
    bool unsignedValue(std::uint64_t& value, int bytes) {
        if (left() < std::size_t(bytes)) {
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= std::uint64_t(std::uint8_t(bytes_[at_ + std::size_t(i)])) << (8 * i);
        }
        at_ += std::size_t(bytes);
        return true;
    }
    // Only the values the machine's own arithmetic gives: no unnormal or pseudo-denormal
    // encodings (their integer bit disagrees with the exponent), which its operations refuse.
    bool extended(Extended& value) {
        if (left() < 10) {
            return false;
        }
        unsigned char raw[sizeof(Extended)] = {};
        std::memcpy(raw, bytes_.data() + at_, 10);
        at_ += 10;
        // The top bit of byte 7 is the explicit integer bit, and bytes 8 and 9 hold the sign and
        // the 15-bit exponent. For 1.0 the exponent is 16383 and the bit is set, for 0 both are
        // zero; both pass.
        const bool integerBit = (raw[7] & 0x80) != 0;
        const unsigned exponent = unsigned(raw[8]) | (unsigned(raw[9] & 0x7f) << 8);
        if (integerBit != (exponent != 0)) {
            return false;
        }
        std::memcpy(&value, raw, sizeof value);
        return true;
    }
    // Returns fewer than n bytes when fewer are left, so a caller that needs all n must check the
    // size or compare the content.
    std::string_view take(std::size_t n) {
        const std::string_view part = bytes_.substr(at_, n);
        at_ += part.size();
        return part;
    }
    std::size_t left() const { return bytes_.size() - at_; }
    std::size_t at() const { return at_; }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Stricter than ==, which takes 0 and -0 as equal; padding is left out of the comparison.
bool SameBits(Extended a, Extended b) {
    unsigned char x[sizeof(Extended)] = {}, y[sizeof(Extended)] = {};
    std::memcpy(x, &a, sizeof a);
    std::memcpy(y, &b, sizeof b);
    return std::memcmp(x, y, 10) == 0;
}

// Z_1 as ComputeReferenceOrbit computes it: (0^2 - 0^2 + x) + (2 * 0 * 0 + y) i at the
// precision, rounded to Extended.
std::pair<Extended, Extended> FirstStep(const OrbitKey& key) {
    // The coordinate is rounded twice, to the key's precision and then to Extended; skipping the
    // first could change the last bit and fail the bitwise comparison. Adding to +0 also turns a
    // coordinate of -0 into +0.
    mpfr_t zero, re, im;
    mpfr_inits2(mpfr_prec_t(key.bits), zero, re, im, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_zero(zero, 1);
    mpfr_add(re, zero, key.x.get(), MPFR_RNDN);
    mpfr_add(im, zero, key.y.get(), MPFR_RNDN);
    const std::pair<Extended, Extended> z{mpfr_get_ld(re, MPFR_RNDN), mpfr_get_ld(im, MPFR_RNDN)};
    mpfr_clears(zero, re, im, static_cast<mpfr_ptr>(nullptr));
    return z;
}

// True when the points are an orbit that ComputeReferenceOrbit ends where these end.
bool EndsAsComputed(const ReferenceOrbit& orbit, const OrbitKey& key) {
    const std::int64_t n = orbit.length();
    // Z_0 to Z_(cap+1) make cap + 2 points, so a cap of 100 allows 102; a cap below 1 counts as 1.
    // Widening before the addition keeps a huge cap from overflowing.
    const std::int64_t longest =
        std::min<std::int64_t>(std::int64_t(std::max(key.cap, 1)) + 2, kMaxOrbitLength);
    if (n < 2 || n > longest) {
        return false;
    }
    const auto magnitude = [&](std::int64_t m) {
        return orbit.re[std::size_t(m)] * orbit.re[std::size_t(m)] +
               orbit.im[std::size_t(m)] * orbit.im[std::size_t(m)];
    };
    const auto escapes = [&](std::int64_t m) {
        const Extended mag = magnitude(m);
        // The second test catches a NaN magnitude, for which the comparison is false, and an
        // infinite one under an infinite limit.
        return key.limit < mag || !std::isfinite(mag);
    };
    Extended closest = INFINITY;
    // Looks at the points between Z_0 and the last: had one of them escaped, the computation would
    // have ended there.
    for (std::int64_t m = 1; m + 1 < n; ++m) {
        if (escapes(m)) {
            return false;
        }
        closest = std::min(closest, magnitude(m));
    }
    if (escapes(n - 1) || n == longest) {
        return true;
    }
    // Cut by the length: it ends at its last closest pass by 0 of a longer orbit.
    return longest == kMaxOrbitLength && std::int64_t(key.cap) + 2 > kMaxOrbitLength &&
           magnitude(n - 1) <= closest;
}

int NoteError(int error, std::string& reason) {
    reason = std::strerror(error);
    return error;
}

// Reads a regular file whole; an absent file (or folder) reads as nothing, without a reason.
bool ReadRegularFile(const std::string& path, std::size_t most, std::string& bytes,
                     std::string& reason) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here; the regular-file test
    // below then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            NoteError(errno, reason);
        }
        return false;
    }
    struct stat info;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    bool ok =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= most;
    if (!ok) {
        reason = "not an orbit file";
    }
    if (ok) {
        bytes.resize(std::size_t(info.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Shorter than it was a moment ago: whatever it holds now is checked below.
                if (n < 0) {
                    NoteError(errno, reason);
                    ok = false;
                }
                break;
            }
            got += std::size_t(n);
        }
        // Drops the zero bytes that resize put past the data actually read, so the decoder sees
        // the true length.
        bytes.resize(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Without a precision, %Ra prints every bit in hexadecimal, so different coordinates never share a
// text. The precision, cap and limit are included because each can change the orbit.
std::string OrbitKeyText(const OrbitKey& key) {
    char* x = nullptr;
    char* y = nullptr;
    if (mpfr_asprintf(&x, "%Ra", key.x.get()) < 0) {
        throw std::bad_alloc();
    }
    if (mpfr_asprintf(&y, "%Ra", key.y.get()) < 0) {
        mpfr_free_str(x);
        throw std::bad_alloc();
    }
    char rest[128];
    std::snprintf(rest, sizeof rest, " bits %ld cap %ld limit %La", key.bits, long(key.cap),
                  key.limit);
    std::string text = "x ";
    text += x;
    text += " y ";
    text += y;
    text += rest;
    mpfr_free_str(x);
    mpfr_free_str(y);
    return text;
}

// Different keys can hash to one name; the decoder then rejects the other key's file and the new
// orbit replaces it.
std::string OrbitFileName(const OrbitKey& key) {
    char name[40];
    std::snprintf(name, sizeof name, "orbit-%016llx.fro",
                  static_cast<unsigned long long>(Fnv1a(OrbitKeyText(key))));
    return name;
}

std::string EncodeOrbitFile(const OrbitKey& key, const ReferenceOrbit& orbit) {
    const std::string keyText = OrbitKeyText(key);
    std::string out;
    // The fixed parts take 8 + 4 + 4 + 8 + 8 = 32 bytes. A key text of 100 bytes and 1000 points
    // give 32 + 100 + 20000 = 20132.
    out.reserve(32 + keyText.size() + std::size_t(orbit.length()) * kPointBytes);
    out.append(kMagic, sizeof kMagic);
    PutUnsigned(out, kVersion, 4);
    PutUnsigned(out, keyText.size(), 4);
    out += keyText;
    PutUnsigned(out, std::uint64_t(orbit.length()), 8);
    for (std::size_t m = 0; m < orbit.re.size(); ++m) {
        PutExtended(out, orbit.re[m]);
        PutExtended(out, orbit.im[m]);
    }
    // The hash is taken before the call appends anything, so it covers every byte ahead of the
    // checksum itself.
    PutUnsigned(out, Fnv1a(out), 8);
    return out;
}

std::shared_ptr<ReferenceOrbit> DecodeOrbitFile(std::string_view bytes, const OrbitKey& key) {
    Reader in(bytes);
    std::uint64_t version = 0, keyLength = 0, count = 0, checksum = 0;
    if (in.take(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic) ||
        !in.unsignedValue(version, 4) || version != kVersion || !in.unsignedValue(keyLength, 4) ||
        keyLength > kMaxKeyBytes || in.left() < keyLength) {
        return nullptr;
    }
    const std::string_view keyText = in.take(std::size_t(keyLength));
    // The count is bounded first so that the product cannot wrap. At least two points are needed
    // because Z_1 is examined below, and the exact size refuses both cut files and trailing bytes.
    if (!in.unsignedValue(count, 8) || count < 2 || count > std::uint64_t(kMaxOrbitLength) ||
        in.left() != count * kPointBytes + 8) {
        return nullptr;
    }
    // The checksum is read through a second reader, which leaves the first one standing at the
    // first point.
    const std::size_t body = in.at() + std::size_t(count) * kPointBytes;
    Reader tail(bytes.substr(body));
    if (!tail.unsignedValue(checksum, 8) || checksum != Fnv1a(bytes.substr(0, body))) {
        return nullptr;
    }
    if (keyText != OrbitKeyText(key)) {
        return nullptr;
    }
    auto orbit = std::make_shared<ReferenceOrbit>();
    orbit->bits = key.bits;
    orbit->re.resize(std::size_t(count));
    orbit->im.resize(std::size_t(count));
    for (std::size_t m = 0; m < count; ++m) {
        // NaN is refused but infinity is not, since an orbit may end on a point that overflowed;
        // EndsAsComputed refuses it at any earlier place.
        if (!in.extended(orbit->re[m]) || !in.extended(orbit->im[m]) || std::isnan(orbit->re[m]) ||
            std::isnan(orbit->im[m])) {
            return nullptr;
        }
    }
    const auto [re1, im1] = FirstStep(key);
    if (!SameBits(orbit->re[0], 0.0L) || !SameBits(orbit->im[0], 0.0L) ||
        !SameBits(orbit->re[1], re1) || !SameBits(orbit->im[1], im1) ||
        !EndsAsComputed(*orbit, key)) {
        return nullptr;
    }
    // The file stores only the extended values, so the double copies have to be rebuilt before the
    // orbit is handed out.
    FillDoubleCopies(*orbit);
    return orbit;
}

OrbitCacheFolder::OrbitCacheFolder(std::string folder, std::function<void(const std::string&)> warn)
    : folder_(std::move(folder)), warn_(std::move(warn)) {}

// Returns null only when compute does, and in that case nothing is counted as computed or written.
std::shared_ptr<const ReferenceOrbit> OrbitCacheFolder::orbitFor(
    const OrbitKey& key, const std::function<std::shared_ptr<const ReferenceOrbit>()>& compute) {
    const std::string path = (std::filesystem::path(folder_) / OrbitFileName(key)).string();
    std::string bytes, reason;
    const std::size_t most =
        64 + kMaxKeyBytes + std::size_t(kMaxOrbitLength) * kPointBytes;  // with room to spare
    const bool present = ReadRegularFile(path, most, bytes, reason);
    // A file that was read but rejected counts as ignored without a warning. An absent one leaves
    // the reason empty and is neither counted nor reported.
    if (present) {
        if (auto orbit = DecodeOrbitFile(bytes, key)) {
            ++read_;
            return orbit;
        }
        ++ignored_;
    } else if (!reason.empty()) {
        ++ignored_;
        warnOnce("Cannot read the orbit cache's " + path + ": " + reason +
                 "; the orbit is computed again");
    }
    // Frees the file's bytes before a possibly long computation; clear alone would keep the
    // capacity.
    bytes.clear();
    bytes.shrink_to_fit();
    const std::shared_ptr<const ReferenceOrbit> orbit = compute();
    if (!orbit) {
        return nullptr;
    }
    ++computed_;
    try {
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        if (error) {
            // Thrown so that folder, file type and writer errors all end in the one handler below.
            throw FileWriteError("Cannot write " + path + ": " + error.message());
        }
        struct stat info;
        // lstat does not follow links, so a symbolic link at the path is refused too. A path that
        // does not exist yet passes.
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            throw FileWriteError("Cannot write " + path + ": not a regular file");
        }
        SafeFileWriter file(path);
        const std::string encoded = EncodeOrbitFile(key, *orbit);
        file.write(encoded.data(), encoded.size());
        // The new file takes the old one's place only here, so an error before this leaves the old
        // file as it was.
        file.commit();
        ++written_;
    } catch (const FileWriteError& error) {
        warnOnce(std::string(error.what()) +
                 "; the orbit cache is not kept, the pictures are drawn all the same");
    }
    return orbit;
}

// The four values are loaded one after another, so they may not match one moment while another
// thread is in orbitFor.
OrbitCacheFolder::Counts OrbitCacheFolder::counts() const {
    return {read_.load(), computed_.load(), ignored_.load(), written_.load()};
}

// Read and write problems share the one flag: after a warning about reading, a later write failure
// stays silent.
void OrbitCacheFolder::warnOnce(const std::string& text) {
    if (!warned_ && warn_) {
        warned_ = true;
        warn_(text);
    }
}
