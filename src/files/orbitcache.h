#pragma once
// The orbit cache: reference orbits of deep views kept as files in a folder, so that the
// pictures drawn from one orbit (the tiles of a poster, a frame drawn again, the same view at
// another size or with other colours) compute it once, on one machine or on many that share
// the folder. A file is only ever taken for exactly the orbit its reader would compute: a
// damaged, truncated, foreign or older file is ignored, computed again and replaced.
//
// File (all numbers little-endian):
//   8 bytes   "FRVORBIT"
//   u32       format version (1)
//   u32       length K of the key text, then the K bytes of the key text (OrbitKeyText)
//   u64       number of points N (Z_0 to Z_{N-1})
//   N x 20    each point's real and imaginary part, 80-bit extended (8-byte significand with
//             its integer bit, then the 2-byte sign and exponent)
//   u64       FNV-1a (64-bit) of every byte before it
// The name is "orbit-" followed by the key text's FNV-1a in 16 hexadecimal digits and ".fro".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orbit.h"

// The key as text: both coordinates' exact values and the limit's in hexadecimal
// floating-point notation, the precision and the cap.
std::string OrbitKeyText(const OrbitKey& key);

// The file's name (without a folder) for the key.
std::string OrbitFileName(const OrbitKey& key);

// The file's bytes for the orbit of key.
std::string EncodeOrbitFile(const OrbitKey& key, const ReferenceOrbit& orbit);

// The orbit the bytes hold when they are exactly a file that EncodeOrbitFile writes for this
// key, of an orbit that ComputeReferenceOrbit could have given for it (it starts at 0 and the
// point, it does not escape before its last point, it ends where the escape, the cap or the
// length rule ends it); nullptr otherwise.
std::shared_ptr<ReferenceOrbit> DecodeOrbitFile(std::string_view bytes, const OrbitKey& key);

// A folder of orbit files, created when the first orbit is written. A file that cannot be
// read as the orbit asked for is computed again and replaced (a temporary file renamed over
// it, so a reader on another machine sees the old file or the new one, whole). A folder or a
// file that cannot be written costs the next pictures their orbit again, not their picture:
// warn is told once, and the orbit is used all the same.
class OrbitCacheFolder : public OrbitStore {
  public:
    OrbitCacheFolder(std::string folder, std::function<void(const std::string&)> warn);

    std::shared_ptr<const ReferenceOrbit> orbitFor(
        const OrbitKey& key,
        const std::function<std::shared_ptr<const ReferenceOrbit>()>& compute) override;

    // What happened so far: orbits read from files, computed, files ignored as unsound, and
    // files written.
    struct Counts {
        std::int64_t read = 0;
        std::int64_t computed = 0;
        std::int64_t ignored = 0;
        std::int64_t written = 0;
    };
    Counts counts() const;

  private:
    void warnOnce(const std::string& text);

    std::string folder_;
    std::function<void(const std::string&)> warn_;
    bool warned_ = false;
    std::atomic<std::int64_t> read_ = 0, computed_ = 0, ignored_ = 0, written_ = 0;
};
