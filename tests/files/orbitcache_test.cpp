/*
 * Draws small deep-zoom pictures with and without an on-disk store of reference orbits and demands
 * identical pixels, even when the stored file is damaged or cannot be written. In the picture
 * tests, render empties the in-memory deep caches first, so the orbit must be computed afresh or
 * come from the store handed in. The store's counters then tell which of the two happened, and the
 * fixture collects the warnings. Byte-level helpers damage a stored file and can make its checksum
 * valid again, which brings the checks beyond the checksum into play. The last test draws nothing
 * and calls the encoding, decoding and naming functions directly.
 */
#include "orbitcache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "deeprender.h"
#include "palette.h"
#include "scripted_progress.h"
#include "temp_dir.h"

namespace {

// The centre stays decimal text because its digits go beyond what Extended can hold; render turns
// it into BigFloat. The width needs only its magnitude, so Extended is enough there.
struct DeepCase {
    const char* name;
    const char* centreX;
    const char* centreY;
    Extended widthX;
    std::int32_t cap;
};

const DeepCase kSeahorse = {"seahorse 1e-20, every step to the cap",
                            "-0.743643887037158704752191506114774",
                            "0.131825904205311970493132056385139", 1e-20L, 12000};
// The centre lies 2.5e-19 to the left of -2, a quarter of the view's width, so -2 itself is still
// inside the picture.
const DeepCase kLeftOfTip = {"left of the tip 1e-18, escaping", "-2.00000000000000000025", "0",
                             1e-18L, 2000};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's checksum made right again after a change, as a careless or hostile writer would.
void Reseal(std::string& bytes) {
    // This is 64-bit FNV-1a over everything but the last eight bytes, which hold the checksum
    // itself.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The sum is on the left because size() - 8 would wrap round to a huge number for a string
    // shorter than eight bytes.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        hash ^= std::uint8_t(bytes[i]);
        hash *= 0x100000001b3ull;
    }
    // The checksum is stored lowest byte first. The string must have at least eight bytes here.
    for (int i = 0; i < 8; ++i) {
        bytes[bytes.size() - 8 + std::size_t(i)] = char(std::uint8_t(hash >> (8 * i)));
    }
}

// Where the point count starts: after the magic, the version and the key text.
std::size_t CountOffset(const std::string& bytes) {
    // The key length is a little-endian 32-bit number at bytes 12 to 15, with the version before
    // it from byte 8 and the key text after it from byte 16. A length of 200 therefore puts the
    // count at 216. After the eight bytes of the count come 20 bytes a point, then the eight of
    // the checksum.
    std::uint32_t keyLength = 0;
    for (int i = 0; i < 4; ++i) {
        keyLength |= std::uint32_t(std::uint8_t(bytes[12 + std::size_t(i)])) << (8 * i);
    }
    return 16 + keyLength;
}

class OrbitCacheTest : public ::testing::Test {
  protected:
    // The palettes, the deep caches and breakRequested live outside the fixture and outlast a
    // single test, so each test sets them up anew instead of relying on the order in which tests
    // run.
    void SetUp() override {
        BuildPalettes();
        ReleaseDeepCaches();
        breakRequested = 0;
    }
    void TearDown() override { ReleaseDeepCaches(); }

    // The picture of the case, with nothing kept in memory from an earlier one.
    Bitmap render(const DeepCase& c, DeepReference reference, OrbitStore* store) {
        constexpr std::int32_t w = 32;
        constexpr std::int32_t h = 18;
        ReleaseDeepCaches();
        ViewState view;
        view.FormCreate();
        view.widthX = c.widthX;
        // Keeps the pixels square: 18/32 of a width of 1e-20 is 5.625e-21.
        view.heightY = c.widthX * h / w;
        view.maxIterations = c.cap;
        view.drawState = dsDrawing;
        DeepCentre centre{BigFloat::FromText(c.centreX, 1200), BigFloat::FromText(c.centreY, 1200)};
        // The texts are first read at 1200 bits, ample for their digits, and then cut to the
        // precision that this width and picture size ask for. The inputs are the same in each
        // render of a case, so a later store looks for the same orbit that an earlier one wrote.
        const long bits = centre.precisionFor(view.widthX, view.heightY, w, h);
        centre.x.setPrecision(bits);
        centre.y.setPrecision(bits);
        view.centrumX = centre.x.toExtended();
        view.centrumY = centre.y.toExtended();
        Bitmap bitmap;
        bitmap.setSize(w, h);
        DeepOptions options;
        options.reference = reference;
        options.orbitStore = store;
        RenderRowsDeep(bitmap, view, centre, progress, options);
        return bitmap;
    }

    // Equality is exact, with no tolerance: an orbit read from a file has to lead to the very same
    // colours as a computed one.
    static bool same(const Bitmap& a, const Bitmap& b) {
        for (std::int32_t r = 0; r < a.height(); ++r) {
            for (std::int32_t c = 0; c < a.width(); ++c) {
                if (a.pixel(c, r) != b.pixel(c, r)) {
                    return false;
                }
            }
        }
        return a.width() == b.width() && a.height() == b.height();
    }

    // The one file of the folder.
    static std::string onlyFile(const TempDir& dir) {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
            files.push_back(e.path().string());
        }
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. An empty folder therefore gives an empty path besides the failure.
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : files.front();
    }

    ScriptedProgress progress;
    std::vector<std::string> warnings;
    // Handed to each store as its way to report. The texts pile up over the whole test, through
    // all its stores, until the test clears them.
    std::function<void(const std::string&)> warn = [this](const std::string& text) {
        warnings.push_back(text);
    };
};

}  // namespace

TEST_F(OrbitCacheTest, ACachedOrbitDrawsTheSamePictureAndIsReadTheSecondTime) {
    for (const DeepCase& c : {kSeahorse, kLeftOfTip}) {
        for (const DeepReference reference : {DeepReference::Centre, DeepReference::Nucleus}) {
            SCOPED_TRACE(std::string(c.name) +
                         (reference == DeepReference::Centre ? ", at the centre" : ", nucleus"));
            // A new folder for each of the four rounds, so that no round finds an orbit left by
            // another.
            TempDir dir;
            // Two levels are missing, and one has a space in its name; the store has to create
            // both before it can write.
            const std::string folder = (dir.path / "made" / "when missing").string();
            const Bitmap plain = render(c, reference, nullptr);

            OrbitCacheFolder first(folder, warn);
            EXPECT_TRUE(same(render(c, reference, &first), plain));
            EXPECT_EQ(first.counts().computed, 1);
            EXPECT_EQ(first.counts().written, 1);
            EXPECT_EQ(first.counts().read, 0);

            // Another process on the same folder.
            OrbitCacheFolder second(folder, warn);
            EXPECT_TRUE(same(render(c, reference, &second), plain));
            EXPECT_EQ(second.counts().read, 1);
            EXPECT_EQ(second.counts().computed, 0);
            EXPECT_EQ(second.counts().written, 0);
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST_F(OrbitCacheTest, DamagedForeignAndForgedFilesAreIgnoredAndReplaced) {
    TempDir good;
    OrbitCacheFolder writer(good.path.string(), warn);
    // The yardstick is the picture drawn while the orbit was being computed and written, so it
    // owes nothing to reading a file back.
    const Bitmap plain = render(kSeahorse, DeepReference::Centre, &writer);
    const std::string path = onlyFile(good);
    const std::string sound = ReadAll(path);
    // At 20 bytes a point, 12000 points take 240000 bytes. The damages below that reach far into
    // the points rely on this size.
    ASSERT_GT(sound.size(), 12000u * 20);
    // The orbit of the same centre with another cap.
    TempDir other;
    OrbitCacheFolder otherWriter(other.path.string(), warn);
    DeepCase otherCap = kSeahorse;
    // The resulting file is intact, checksum included, and only its key tells that it does not
    // belong under the name it is copied to.
    otherCap.cap = 11000;
    render(otherCap, DeepReference::Centre, &otherWriter);
    const std::string foreign = ReadAll(onlyFile(other));

    // The cases without a reseal break the length or the checksum, apart from the foreign file,
    // which is sound in itself. The resealed ones carry a matching checksum, so the reader must
    // find the fault in the version, the key or the points.
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"a byte flipped among the points", [](std::string& b) { b[b.size() / 2] ^= 0x10; }},
        {"a byte flipped in the key", [](std::string& b) { b[20] ^= 0x01; }},
        {"a byte flipped in the checksum", [](std::string& b) { b.back() ^= 0x80; }},
        {"truncated", [](std::string& b) { b.resize(b.size() - 7); }},
        {"cut to its head", [](std::string& b) { b.resize(30); }},
        {"empty", [](std::string& b) { b.clear(); }},
        {"a byte more", [](std::string& b) { b += '\0'; }},
        {"the orbit of another cap", [&](std::string& b) { b = foreign; }},
        {"another version, resealed",
         [](std::string& b) {
             b[8] = 2;
             Reseal(b);
         }},
        {"another key, resealed",
         [](std::string& b) {
             // Turns the key's cap from 12000 into 32000. The text keeps its length, so the count
             // and the points stay where they were.
             const std::size_t at = b.find("cap 12000");
             b[at + 4] = '3';
             Reseal(b);
         }},
        {"another first step, resealed",
         [](std::string& b) {
             // Skips the eight bytes of the count and the 20 of Z_0. The changed number remains an
             // ordinary one, very close to the right value.
             b[CountOffset(b) + 8 + 20] ^= 0x01;  // the lowest bit of Z_1's real part
             Reseal(b);
         }},
        {"a shorter orbit that neither escapes nor reaches the cap, resealed",
         [](std::string& b) {
             // The count and the file's length are changed together, so they agree: 8 + 5000 * 20
             // + 8 bytes from the count on. What remains wrong is that the orbit stops at 5000
             // points although the key's cap is 12000.
             const std::size_t at = CountOffset(b);
             const std::uint64_t count = 5000;
             for (int i = 0; i < 8; ++i) {
                 b[at + std::size_t(i)] = char(std::uint8_t(count >> (8 * i)));
             }
             b.resize(at + 8 + count * 20 + 8);
             Reseal(b);
         }},
        {"an unnormal number among the points, resealed",
         [](std::string& b) {
             // Each number takes ten bytes, the lowest first, and byte 7 is the top of its 64-bit
             // significand. With that bit cleared under a non-zero exponent, the x87 format has no
             // valid value.
             b[CountOffset(b) + 8 + 100 * 20 + 7] &= 0x7f;  // the integer bit of Z_100's real part
             Reseal(b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the sound bytes, so damages do not add up.
        std::string bytes = sound;
        c.damage(bytes);
        WriteAll(path, bytes);
        OrbitCacheFolder reader(good.path.string(), warn);
        EXPECT_TRUE(same(render(kSeahorse, DeepReference::Centre, &reader), plain));
        EXPECT_EQ(reader.counts().read, 0);
        // A file that is present but refused counts as ignored, then the orbit is computed and
        // written once more.
        EXPECT_EQ(reader.counts().ignored, 1);
        EXPECT_EQ(reader.counts().computed, 1);
        EXPECT_EQ(reader.counts().written, 1);
        // The replacement must match byte for byte, so encoding may not depend on anything that
        // varies between runs. Comparing inside EXPECT_TRUE keeps a failure from printing both
        // files.
        EXPECT_TRUE(ReadAll(path) == sound);
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(OrbitCacheTest, AFolderThatCannotBeWrittenCostsTheOrbitNotThePicture) {
    TempDir dir;
    WriteAll(dir.file("a file"), "not a folder");
    // The parent of this path is a regular file, so the folder can never be created.
    OrbitCacheFolder store(dir.file("a file") + "/orbits", warn);
    const Bitmap plain = render(kLeftOfTip, DeepReference::Centre, nullptr);
    // The same store serves both rounds. Nothing reached the disk and render drops what is in
    // memory, so the second round has to compute again, which makes two, yet the warning may not
    // be repeated.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(same(render(kLeftOfTip, DeepReference::Centre, &store), plain));
    }
    EXPECT_EQ(store.counts().computed, 2);
    EXPECT_EQ(store.counts().written, 0);
    ASSERT_EQ(warnings.size(), 1u);  // told once
    EXPECT_NE(warnings[0].find("Cannot write"), std::string::npos) << warnings[0];

    // A FIFO where the file would be is neither waited on nor written through.
    TempDir fifoDir;
    OrbitCacheFolder writer(fifoDir.path.string(), warn);
    // This run only serves to learn the name the store gives the file.
    render(kLeftOfTip, DeepReference::Centre, &writer);
    const std::string path = onlyFile(fifoDir);
    std::filesystem::remove(path);
    // Opening a FIFO normally blocks until the other end is opened too, so a store that opened it
    // plainly would hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Drops the warning of the first half, so that the count below belongs to the reader alone.
    warnings.clear();
    OrbitCacheFolder reader(fifoDir.path.string(), warn);
    EXPECT_TRUE(same(render(kLeftOfTip, DeepReference::Centre, &reader), plain));
    EXPECT_EQ(reader.counts().computed, 1);
    EXPECT_EQ(reader.counts().written, 0);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(OrbitCacheFile, OrbitsCutByTheirLengthReadBackAndNamesFollowTheKey) {
    // A point of the period-2 bulb with a cap past the length: the orbit ends at its last
    // closest pass by 0 among 2^20 points, neither escaped nor at the cap.
    const BigFloat x = BigFloat::FromText("-1", 128), y = BigFloat::FromText("0.0625", 128);
    const OrbitKey key{x, y, 128, 3000000, 1e20L};
    const auto orbit = ComputeReferenceOrbit(x, y, 128, 3000000, 1e20L, [](float) { return true; });
    ASSERT_TRUE(orbit);
    // Makes sure the orbit was really cut, since otherwise the test would miss its subject. The
    // 5000 points in the forged file above also end short of escape and cap and are refused, while
    // this orbit must be accepted.
    ASSERT_LT(orbit->length(), kMaxOrbitLength);
    const std::string bytes = EncodeOrbitFile(key, *orbit);
    const auto back = DecodeOrbitFile(bytes, key);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->re == orbit->re && back->im == orbit->im);
    // The file has room only for the two ten-byte numbers of each point, so these arrays have to
    // be rebuilt from them on decoding.
    EXPECT_TRUE(back->reD == orbit->reD && back->imD == orbit->imD);
    EXPECT_EQ(back->fitsDouble, orbit->fitsDouble);

    // Every field of the key names another file; the same value at another precision does not.
    const BigFloat y2 = BigFloat::FromText("0.0625000000000000000000000000000000001", 128);
    const BigFloat yWide = BigFloat::FromText("0.0625", 512);
    const std::string name = OrbitFileName(key);
    EXPECT_EQ(OrbitFileName({x, yWide, 128, 3000000, 1e20L}), name);
    for (const OrbitKey& other :
         {OrbitKey{x, y2, 128, 3000000, 1e20L}, OrbitKey{x, y, 129, 3000000, 1e20L},
          OrbitKey{x, y, 128, 3000001, 1e20L},
          OrbitKey{x, y, 128, 3000000, std::nextafter(1e20L, 1e21L)}}) {
        EXPECT_NE(OrbitFileName(other), name) << OrbitKeyText(other);
        // The name alone is not relied on: the decoder must also refuse the bytes when asked with
        // a different key.
        EXPECT_FALSE(DecodeOrbitFile(bytes, other)) << OrbitKeyText(other);
    }
}
