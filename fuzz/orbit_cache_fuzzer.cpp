// Arbitrary bytes to the orbit cache's reader, as they are and with their checksum made right
// (so that the checks behind it are reached), for two keys: an orbit that runs to its cap and
// one that escapes. Whatever is taken must be exactly the file the writer writes for that
// orbit, start at 0 and the key's point, and not escape before its end; taken without help
// from the fuzzer, it must be the true orbit of the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orbitcache.h"

namespace {

struct Key {
    BigFloat x, y;
    long bits;
    std::int32_t cap;
    Extended limit;
    std::shared_ptr<const ReferenceOrbit> orbit;

    Key(const char* re, const char* im, long b, std::int32_t c, Extended l)
        : x(BigFloat::FromText(re, b)), y(BigFloat::FromText(im, b)), bits(b), cap(c), limit(l) {
        orbit = ComputeReferenceOrbit(x, y, bits, cap, limit, [](float) { return true; });
    }
    OrbitKey key() const { return {x, y, bits, cap, limit}; }
};

void Reseal(std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        hash ^= std::uint8_t(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    for (int i = 0; i < 8; ++i) {
        bytes[bytes.size() - 8 + std::size_t(i)] = char(std::uint8_t(hash >> (8 * i)));
    }
}

void Check(const Key& k, const std::string& bytes, bool sealedByUs) {
    const auto orbit = DecodeOrbitFile(bytes, k.key());
    if (!orbit) {
        return;
    }
    const ReferenceOrbit& truth = *k.orbit;
    const std::int32_t n = orbit->length();
    if (EncodeOrbitFile(k.key(), *orbit) != bytes || n < 2 || n > k.cap + 2 || orbit->re[0] != 0 ||
        orbit->im[0] != 0 || orbit->re[1] != truth.re[1] || orbit->im[1] != truth.im[1] ||
        orbit->reD.size() != orbit->re.size()) {
        std::abort();
    }
    for (std::int32_t m = 1; m + 1 < n; ++m) {
        const Extended mag = orbit->re[std::size_t(m)] * orbit->re[std::size_t(m)] +
                             orbit->im[std::size_t(m)] * orbit->im[std::size_t(m)];
        if (!(mag <= k.limit)) {
            std::abort();
        }
    }
    if (!sealedByUs && (orbit->re != truth.re || orbit->im != truth.im)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Key keys[] = {{"-0.75", "0.1", 80, 40, 1e20L}, {"0.3", "0.6", 96, 40, 4}};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string sealed = bytes;
    if (sealed.size() >= 8) {
        Reseal(sealed);
    }
    for (const Key& k : keys) {
        Check(k, bytes, false);
        Check(k, sealed, true);
    }
    return 0;
}
