// Frames of a zoom, tiles of a poster, the streamed PNG export, --resume, --threads and --video,
// through the real program.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "bmp_reader.h"
#include "farm.h"
#include "location.h"
#include "pillow_png.h"
#include "pngcheck.h"
#include "pngfile.h"
#include "run_process.h"
#include "temp_dir.h"
#include "threads.h"

namespace {

using Args = std::vector<std::string>;

// Tests that need the running process itself go round this helper and call StartProcess, and must
// then put FRAVELO_BINARY in front themselves.
ProcessResult fravelo(Args args) {
    args.insert(args.begin(), FRAVELO_BINARY);
    return RunProcess(args);
}

// The pixels of a BMP or PNG file, top row first.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Colour> pixels;
    // The row is widened to size_t before the multiplication, so a large picture does not overflow
    // int. Nothing checks the range: callers compare sizes first.
    Colour at(int column, int row) const { return pixels[std::size_t(row) * width + column]; }
};

// A file that cannot be read records a failure and gives an empty picture, so the caller can go on
// without dereferencing nothing. The failure is already recorded here, even if two empty pictures
// later compare equal.
Picture load(const std::string& path) {
    if (IsPngName(path)) {
        const auto png = DecodeWithPillow(path);
        EXPECT_TRUE(png && png->mode == "RGB") << path;
        return png ? Picture{png->width, png->height, png->pixels} : Picture{};
    }
    const auto bmp = ReadBmp(path);
    EXPECT_TRUE(bmp) << path;
    return bmp ? Picture{bmp->width, bmp->height, bmp->pixels} : Picture{};
}

std::string sizeArg(int n) {
    return std::to_string(n);
}

// A deep view next to i, a point of the set's boundary, at a width of 1e-40; and an ordinary
// view of the seahorse valley. Both with a colour shift, which a location carries exactly.
const Args kDeepView = {"--deep",
                        "--center-x",
                        "-0.00000000000000000000000000000000000000001234567890123",
                        "--center-y",
                        "1.00000000000000000000000000000000000000000765432109876",
                        "--width-x",
                        "1e-40",
                        "--height-y",
                        "7.5e-41",
                        "--iterations",
                        "300",
                        "--shift",
                        "5"};
const Args kPlainView = {"--center-x", "-0.7453", "--center-y",   "0.1127", "--width-x", "6.5e-3",
                         "--height-y", "5e-3",    "--iterations", "300",    "--shift",   "2"};

// The options of b follow those of a, and a is a copy. Calls can be nested, and whatever stands
// first in the innermost list stays first.
Args with(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(FarmNames, NumberFieldsAndRanges) {
    // The width 05 pads with zeros, so 7 becomes 00007. In the next line %% gives one plain
    // percent sign and does not count as a number field.
    EXPECT_EQ(NameForIndex("frames/f%05d.png", 7), "frames/f00007.png");
    EXPECT_EQ(NameForIndex("t%d-%%.png", 12), "t12-%.png");
    EXPECT_EQ(NameForIndex("%u.png", 3), "3.png");
    // Refused are names with no field or two fields, with s, x or a length modifier such as l,
    // with no conversion letter, and with a width of four digits. In f%%d.png the %% is a literal
    // percent sign, so the d after it is ordinary text.
    for (const char* bad : {"f.png", "f%d%d.png", "f%s.png", "f%05.png", "f%ld.png", "f%%d.png",
                            "f%x.png", "f%1234d.png"}) {
        EXPECT_FALSE(HasNumberField(bad)) << bad;
    }
    // Both ends belong to the range: 3-17 keeps 17 as its last index.
    const auto range = ParseIndexRange("3-17");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 3);
    EXPECT_EQ(range->last, 17);
    // Open ends, a falling range, signs, spaces and commas are refused, and so is 99999999999,
    // which does not fit a 32-bit integer.
    for (const char* bad : {"", "-", "3-", "-3", "5-2", "1,2", " 1", "+1", "99999999999", "x"}) {
        EXPECT_FALSE(ParseIndexRange(bad)) << bad;
    }
    // A grid is exactly two numbers, both above zero.
    for (const char* bad : {"0,3", "3,0", "3", "3,", ",3", "2,3,4", "-1,2"}) {
        EXPECT_FALSE(ParseTileGrid(bad)) << bad;
    }
}

TEST(FarmNames, FrameWidthsRunGeometricallyAndEndExactly) {
    const Extended start = 4;
    // A third of 1e-20 has no exact binary form, so the equality below holds only if the last
    // frame gets the very value given and not one recomputed with rounding.
    const Extended last = 1e-20L / 3;
    const int n = 50;
    EXPECT_EQ(FrameWidth(start, last, 0, n), start);
    EXPECT_EQ(FrameWidth(start, last, n - 1, n), last);
    // A zoom of one frame has the final width, not the start width. The n - 1 steps between frames
    // would be zero here, so this case cannot go through the ratio.
    EXPECT_EQ(FrameWidth(start, last, 0, 1), last);
    // Fifty frames have 49 steps between them, so each width is about 0.37 times the one before.
    const Extended ratio = std::pow(last / start, 1.0L / (n - 1));
    for (int k = 1; k < n; ++k) {
        const Extended step = FrameWidth(start, last, k, n) / FrameWidth(start, last, k - 1, n);
        // The quotient is taken in extended precision and only then rounded to double; 1e-15
        // leaves room for a few units in a double's last place.
        EXPECT_NEAR(double(step / ratio), 1.0, 1e-15) << k;
    }
    // The start of a part is rounded down: 2 * 101 / 3 is 67.33, so 67. An index equal to the
    // number of parts gives the total, so every part ends where the next starts: 0, 33, 67, 101.
    EXPECT_EQ(SplitStart(2, 101, 3), 67);
    EXPECT_EQ(SplitStart(3, 101, 3), 101);
}

TEST(FarmTiles, JoinedTilesEqualTheWholePicture) {
    if (!PillowAvailable()) {
        GTEST_SKIP() << "python3-pil is needed to read the tiles";
    }
    // Sizes that the counts do not divide; tiles of one row or one column. PNG tiles are
    // streamed, BMP tiles drawn whole.
    struct Case {
        int width, height, columns, rows;
        bool deep;
        const char* name;
        // The empty default lets most cases leave the colour options out and draw with the
        // program's own.
        Args colours = {};
    };
    const Args smooth = {"--colouring", "smooth", "--shading", "distance,relief", "--samples", "2"};
    // The 17 by 11 pictures are cut into 11 tiles of a single row or 17 tiles of a single column,
    // the smallest that can occur. Each shape is drawn both plain and deep, and only the last case
    // adds smooth colouring, shading and samples.
    const Case cases[] = {
        {37, 23, 4, 3, false, "t%03d.png"},        {17, 11, 1, 11, false, "t%03d.bmp"},
        {17, 11, 17, 1, false, "t%03d.bmp"},       {31, 19, 3, 2, true, "t%03d.png"},
        {17, 11, 1, 11, true, "t%03d.bmp"},        {17, 11, 17, 1, true, "t%03d.png"},
        {23, 13, 3, 2, true, "t%03d.png", smooth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "," + std::to_string(c.rows) +
                     (c.deep ? " deep" : ""));
        TempDir dir;
        // Both runs share this list, so the tiling and the file format are the only differences
        // between them.
        const Args view = with(
            {"--bitmap-width", sizeArg(c.width), "--bitmap-height", sizeArg(c.height), "--quiet"},
            with(c.deep ? kDeepView : kPlainView, c.colours));
        ProcessResult r = fravelo(with({"--export", dir.file("whole.bmp")}, view));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = fravelo(with(
            {"--export", dir.file(c.name), "--tiles", sizeArg(c.columns) + "," + sizeArg(c.rows)},
            view));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture whole = load(dir.file("whole.bmp"));
        std::set<Colour> colours(whole.pixels.begin(), whole.pixels.end());
        // A picture of one colour would match however its tiles were misplaced, so the view must
        // show more than five colours.
        EXPECT_GT(colours.size(), 5u) << "a view with structure";
        int mismatches = 0;
        for (int k = 0; k < c.columns * c.rows; ++k) {
            const Picture tile = load(dir.file(NameForIndex(c.name, k)));
            // Tiles are numbered row by row from the top left: with 4 columns, tile 6 is column 2
            // of row 1.
            const int i = k % c.columns, j = k / c.columns;
            // Multiplying before dividing spreads the remainder: 37 pixels in 4 columns start at
            // 0, 9, 18 and 27, giving widths 9, 9, 9 and 10. The edges of neighbouring tiles come
            // from the same formula, so no pixel is left out or drawn twice.
            const int x0 = i * c.width / c.columns, y0 = j * c.height / c.rows;
            // The sizes have to stop the test when wrong, because the pixel loop below would
            // otherwise read outside the whole picture.
            ASSERT_EQ(tile.width, (i + 1) * c.width / c.columns - x0) << k;
            ASSERT_EQ(tile.height, (j + 1) * c.height / c.rows - y0) << k;
            for (int y = 0; y < tile.height; ++y) {
                for (int x = 0; x < tile.width; ++x) {
                    // Differences are only counted, so a bad tile gives one failure instead of one
                    // per pixel.
                    mismatches += tile.at(x, y) != whole.at(x0 + x, y0 + y);
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(FarmTiles, ATileAloneIsTheSameAsInTheBatch) {
    TempDir dir;
    // Three columns by two rows make the six tiles 0 to 5, of which the later runs ask for one,
    // then for two.
    const Args view = with(
        {"--bitmap-width", "40", "--bitmap-height", "30", "--quiet", "--tiles", "3,2"}, kPlainView);
    ASSERT_EQ(fravelo(with({"--export", dir.file("a%d.png")}, view)).exitCode, 0);
    ASSERT_EQ(fravelo(with({"--export", dir.file("b%d.png"), "--tile", "4"}, view)).exitCode, 0);
    ASSERT_EQ(fravelo(with({"--export", dir.file("c%d.png"), "--tile", "2-3"}, view)).exitCode, 0);
    // Whole files are compared, not only pixels, so the texts stored in a PNG must not depend on
    // whether the tile was drawn alone or in a batch.
    EXPECT_EQ(ReadWholeFile(dir.file("a4.png")), ReadWholeFile(dir.file("b4.png")));
    EXPECT_EQ(ReadWholeFile(dir.file("a2.png")), ReadWholeFile(dir.file("c2.png")));
    EXPECT_EQ(ReadWholeFile(dir.file("a3.png")), ReadWholeFile(dir.file("c3.png")));
    // Six files from the batch, one from --tile 4 and two from --tile 2-3: any further file, such
    // as a leftover temporary one, would raise the count.
    EXPECT_EQ(dir.entryCount(), 6u + 1 + 2);
}

TEST(FarmFrames, AFrameIsThePlainExportOfItsOwnLocation) {
    if (!PillowAvailable()) {
        GTEST_SKIP() << "python3-pil is needed to read the frames";
    }
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "plain");
        TempDir dir;
        const int n = 6;
        const Args size = {"--bitmap-width", "32", "--bitmap-height", "24", "--quiet"};
        const Args view = deep ? kDeepView : kPlainView;
        // Frame 0 starts at width 3 and frame 5 ends at the view's own width, so with the deep
        // view the frames run from an ordinary width down to 1e-40.
        ProcessResult r = fravelo(with(
            with({"--export", dir.file("f%02d.png"), "--frames", sizeArg(n), "--zoom-start", "3"},
                 size),
            view));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The last frame is the view given, the first has the start width.
        r = fravelo(with(with({"--export", dir.file("last.png")}, size), view));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(SamePlace(ReadLocationFile(dir.file("f05.png")),
                              ReadLocationFile(dir.file("last.png"))));
        // The width must come back from the PNG as exactly 3, without a rounding error from the
        // zoom formula or from the text.
        EXPECT_EQ(ReadLocationFile(dir.file("f00.png")).widthX, 3);
        for (int k = 0; k < n; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.png", k);
            const std::string frame = dir.file(name);
            const std::string again = dir.file("again.bmp");
            // Only the picture size is given beside the frame's file, so centre, widths,
            // iterations and shift must all come from the location stored in it.
            Args plain = with({"--export", again, "--location", frame}, size);
            // The deep zoom was drawn with --deep throughout, even its wide first frames, so each
            // repeat asks for it too.
            if (deep) {
                plain.push_back("--deep");
            }
            r = fravelo(plain);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Picture a = load(frame);
            const Picture b = load(again);
            // The vectors are compared inside EXPECT_TRUE so that a failure names the frame
            // instead of printing its pixels.
            EXPECT_TRUE(a.pixels == b.pixels) << name;
            const auto png = DecodeWithPillow(frame);
            ASSERT_TRUE(png);
            // Frames are counted from 0, so the last text reads frame 5 of 6. The 6 and the 3 are
            // written out here and must follow n and --zoom-start above.
            EXPECT_EQ(png->texts.at("Fravelo part"),
                      "frame " + std::to_string(k) + " of 6, zoom start 3");
        }
    }
}

TEST(FarmStreaming, AStreamedPngEqualsTheBitmapExportAcrossBands) {
    if (!PillowAvailable()) {
        GTEST_SKIP() << "python3-pil is needed to read the picture";
    }
    TempDir dir;
    // 16 pixels a row: a band holds 262,144 rows, so the picture spans two bands.
    const Args view = {"--bitmap-width", "16",   "--bitmap-height", "300001", "--quiet",
                       "--width-x",      "3e-4", "--height-y",      "6",      "--center-x",
                       "-0.75"};
    // The first band of 262,144 rows holds 4,194,304 pixels and leaves 37,857 rows for the second.
    // A row lost, repeated or shifted where the bands meet would make the PNG differ from the BMP.
    ASSERT_EQ(fravelo(with({"--export", dir.file("p.png")}, view)).exitCode, 0);
    ASSERT_EQ(fravelo(with({"--export", dir.file("p.bmp")}, view)).exitCode, 0);
    const Picture png = load(dir.file("p.png"));
    const Picture bmp = load(dir.file("p.bmp"));
    EXPECT_EQ(png.height, 300001);
    EXPECT_TRUE(png.pixels == bmp.pixels);
}

TEST(FarmStreaming, PeakMemoryIsFarBelowTheWholeBitmap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory would hide the export's";
#endif
    TempDir dir;
    // 6000 x 6000 pixels: the bitmap alone would take 144 MB.
    const Args args = {FRAVELO_BINARY,
                       "--export",
                       dir.file("big.png"),
                       "--bitmap-width",
                       "6000",
                       "--bitmap-height",
                       "6000",
                       "--quiet",
                       "--center-x",
                       "-0.75",
                       "--width-x",
                       "40",
                       "--height-y",
                       "40",
                       "--threads",
                       "2"};
    // The process is started without waiting because the test has to reap it itself: wait4 gives
    // the resource use of this one child, whereas the totals for all children would include
    // earlier runs.
    RunningProcess p = StartProcess(args);
    ASSERT_GT(p.pid, 0);
    int status = 0;
    struct rusage usage = {};
    ASSERT_EQ(::wait4(p.pid, &status, 0, &usage), p.pid);
    // The captured output files are deleted by hand, as WaitProcess is not called here; wait4 has
    // already collected the process.
    std::remove(p.outPath.c_str());
    std::remove(p.errPath.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Linux reports the peak in kilobytes, so dividing by 1024 gives megabytes. The limit of 80
    // lies well under the 144 MB of pixels at 4 bytes each, which the export could not meet while
    // holding the full bitmap.
    const long peakMb = usage.ru_maxrss / 1024;
    EXPECT_LT(peakMb, 80) << "peak resident memory in MB";
    // Low memory use counts for nothing if the picture is unfinished, so the PNG is also read to
    // its end.
    const auto facts = ReadCompletePng(dir.file("big.png"));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 6000);
}

TEST(FarmOrbitCache, DeepPicturesStayTheSameAndTheCacheIsReadReplacedOrDoneWithout) {
    TempDir dir;
    const std::string folder = dir.file("shared/orbits");  // made when missing
    const Args size = {"--bitmap-width", "40", "--bitmap-height", "30", "--quiet"};
    const auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Each run draws the same deep view at the same size; only the output name and the cache
    // options differ, so all the pictures can be compared byte for byte.
    const auto exportTo = [&](const std::string& name, const Args& more) {
        const ProcessResult r =
            fravelo(with(with(with({"--export", dir.file(name)}, size), kDeepView), more));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    exportTo("plain.png", {});
    // This run has no cache and sets the bytes that every later picture must match.
    const std::string plain = bytesOf(dir.file("plain.png"));
    const auto cacheFile = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            files.push_back(e.path());
        }
        // All the runs draw one view, so the folder must hold a single orbit file, with no
        // temporary file beside it.
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : files.front().string();
    };
    // A new file renamed over the old one has another inode number even when name and content are
    // the same, so the number tells a file that was left alone from one that was replaced.
    const auto inode = [](const std::string& path) {
        struct stat info = {};
        ::stat(path.c_str(), &info);
        return info.st_ino;
    };

    exportTo("first.png", {"--orbit-cache", folder});
    const std::string orbit = cacheFile();
    const std::string sound = bytesOf(orbit);
    const auto written = inode(orbit);
    // Read, not written again: the same file, not one renamed over it.
    exportTo("second.png", {"--orbit-cache", folder});
    EXPECT_EQ(inode(orbit), written);
    // A damaged file is replaced by a sound one.
    std::string damaged = sound;
    // One flipped bit in the middle leaves the length unchanged, so the damage can be noticed only
    // from the content.
    damaged[damaged.size() / 2] ^= 0x04;
    std::ofstream(orbit, std::ios::binary | std::ios::trunc) << damaged;
    exportTo("third.png", {"--orbit-cache", folder});
    // The replacement must equal the first orbit file byte for byte, so its content may depend on
    // nothing that changes from run to run.
    EXPECT_TRUE(bytesOf(orbit) == sound);
    // A folder that cannot be made: said once, and the picture drawn all the same.
    std::ofstream(dir.file("a file")) << "not a folder";
    // A regular file stands where the parent folder should be, so no folder can be made below it.
    // The helper still expects exit code 0: a cache that cannot be written is no reason to fail.
    const ProcessResult r = exportTo("fourth.png", {"--orbit-cache", dir.file("a file/orbits")});
    EXPECT_NE(r.err.find("Cannot write"), std::string::npos) << r.err;
    for (const char* name : {"first.png", "second.png", "third.png", "fourth.png"}) {
        // The PNG bytes match the run without a cache, so the option may not leave a trace in the
        // picture's stored texts either.
        EXPECT_TRUE(bytesOf(dir.file(name)) == plain) << name;
    }
}

TEST(FarmResume, SkipsCompleteOutputsAndRedoesDamagedOrForeignOnes) {
    TempDir dir;
    const Args base = with({"--export", dir.file("f%d.png"), "--frames", "4", "--bitmap-width",
                            "40", "--bitmap-height", "30"},
                           kPlainView);
    // The first run is quiet, but the --resume runs are not, because their messages on stderr are
    // part of the check.
    ASSERT_EQ(fravelo(with(base, {"--quiet"})).exitCode, 0);
    auto inode = [&](int k) {
        struct stat s = {};
        ::stat(dir.file("f" + std::to_string(k) + ".png").c_str(), &s);
        return s.st_ino;
    };
    std::vector<std::string> original;
    std::vector<ino_t> before;
    for (int k = 0; k < 4; ++k) {
        original.push_back(ReadWholeFile(dir.file("f" + std::to_string(k) + ".png")));
        // Bytes and inode are both kept: equal bytes alone would not show whether a frame had been
        // skipped or drawn again with the same result.
        before.push_back(inode(k));
    }
    ProcessResult r = fravelo(with(base, {"--resume"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line per frame is expected, four in all, and nothing else on stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(inode(k), before[k]) << k;
    }
    // Frame 1 cut short, frame 2 of another zoom (another limit), frame 3 gone.
    std::filesystem::resize_file(dir.file("f1.png"), original[1].size() - 20);
    // Frame 2 becomes a complete, readable PNG drawn with another limit. Checking that a file is
    // whole would accept it, so --resume has to compare its settings as well.
    ASSERT_EQ(fravelo(with(base, {"--quiet", "--frame", "2", "--limit", "1e10"})).exitCode, 0);
    std::filesystem::remove(dir.file("f3.png"));
    r = fravelo(with(base, {"--resume"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Skipped " + dir.file("f0.png")), std::string::npos) << r.err;
    // The cut file must not be reported as skipped; with frame 0 the message is required, with
    // frame 1 its name may not appear at all.
    EXPECT_EQ(r.err.find("f1.png"), std::string::npos) << r.err;
    EXPECT_EQ(inode(0), before[0]);
    for (int k = 1; k < 4; ++k) {
        // The redrawn frames equal the first run byte for byte, which also requires that an export
        // stores nothing that varies between runs.
        EXPECT_EQ(ReadWholeFile(dir.file("f" + std::to_string(k) + ".png")), original[k]) << k;
    }
}

TEST(FarmFailures, AnInterruptedTaskLeavesNoFile) {
    // A width of 1e-9 with up to 1,000,000 iterations on 1500 by 1500 pixels keeps the program
    // busy well beyond the 400 ms after which the signal is sent.
    const Args slow = {
        "--bitmap-width",     "1500",       "--bitmap-height",   "1500",      "--center-x",
        "-0.743643887037151", "--center-y", "0.131825904205330", "--width-x", "1e-9",
        "--height-y",         "1e-9",       "--iterations",      "1000000"};
    // One task is a single tile and the other a single frame, each tried with both signals in a
    // fresh folder.
    const std::vector<Args> tasks = {
        {"--tiles", "2,2", "--tile", "1"},
        {"--frames", "3", "--frame", "2"},
    };
    for (const Args& task : tasks) {
        for (const int signal : {SIGTERM, SIGINT}) {
            TempDir dir;
            Args args = with(with({FRAVELO_BINARY, "--export", dir.file("out%d.png")}, slow), task);
            RunningProcess p = StartProcess(args);
            ASSERT_GT(p.pid, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ::kill(p.pid, signal);
            const ProcessResult r = WaitProcess(p);
            // Both signals must lead to the same ordinary exit with code 130. A process killed
            // outright by SIGTERM would not get that far, nor could it clear up.
            EXPECT_EQ(r.exitCode, 130) << task[0] << ": " << r.err;
            // The folder must be quite empty, so a partly written temporary file counts as a
            // failure just as an unfinished picture does.
            EXPECT_EQ(dir.entryCount(), 0u) << task[0];
        }
    }
}

TEST(FarmThreads, TheAffinityMaskSetsTheDefaultThreadCount) {
    // With a single CPU the case below that allows two could not be set up.
    if (AffinityCpuCount() < 2) {
        GTEST_SKIP() << "needs two CPUs";
    }
    // The most threads the program runs at once while it draws a slow picture: sampled until
    // the expected count has shown for a while (threads start late in a slow build), at most 5 s.
    auto peakThreads = [](const Args& more, int cpus, int expected) {
        // A child inherits the affinity mask of the thread that starts it. The test therefore
        // narrows its own mask, starts the program and puts the old mask back at once, so only the
        // program stays limited.
        cpu_set_t mine, limited;
        ::sched_getaffinity(0, sizeof mine, &mine);
        CPU_ZERO(&limited);
        // The first CPUs that this process may itself use are chosen, since CPUs 0 and 1 need not
        // be among them.
        for (int c = 0, set = 0; c < CPU_SETSIZE && set < cpus; ++c) {
            if (CPU_ISSET(c, &mine)) {
                CPU_SET(c, &limited);
                ++set;
            }
        }
        ::sched_setaffinity(0, sizeof limited, &limited);
        TempDir dir;
        Args args = with({FRAVELO_BINARY, "--export", dir.file("t.bmp"), "--bitmap-width", "400",
                          "--bitmap-height", "400", "--center-x", "-0.743643887037151",
                          "--center-y", "0.131825904205330", "--width-x", "1e-9", "--height-y",
                          "1e-9", "--iterations", "1000000"},
                         more);
        RunningProcess p = StartProcess(args);
        ::sched_setaffinity(0, sizeof mine, &mine);
        int peak = 0;
        const std::string status = "/proc/" + std::to_string(p.pid) + "/status";
        // 250 samples of 20 ms make the 5 s limit. Once the expected peak has been seen, 20
        // samples end the loop, about 0.4 s, which leaves time for a thread too many to show up
        // and raise the peak.
        for (int i = 0, seen = 0; i < 250 && seen < 20; ++i, seen += peak >= expected ? 1 : 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(status);
            std::string line;
            while (std::getline(in, line)) {
                // A match at position 0 means the line starts with the label. The label has 8
                // characters, and stoi skips the blank space before the number.
                if (line.rfind("Threads:", 0) == 0) {
                    peak = std::max(peak, std::stoi(line.substr(8)));
                }
            }
        }
        ::kill(p.pid, SIGTERM);
        // Waiting here lets the program finish before the temporary folder it writes to is deleted
        // at the return.
        WaitProcess(p);
        return peak;
    };
    // The caller hands rows on while as many threads draw as there are CPUs, or --threads says.
    // (A kernel of several points, which keeps rows in flight; the plain loop's caller draws
    // rows too.)
    ::setenv("FRAVELO_KERNEL", "x87pairs", 1);
    // One CPU gives one drawing thread plus the caller, so 2, and two CPUs give 3. In the last
    // case --threads 3 outweighs the mask of one CPU and gives 4.
    EXPECT_EQ(peakThreads({}, 1, 2), 2);
    EXPECT_EQ(peakThreads({}, 2, 3), 3);
    EXPECT_EQ(peakThreads({"--threads", "3"}, 1, 4), 4);
    ::unsetenv("FRAVELO_KERNEL");
}

TEST(FarmBadValues, AreRefusedWithExitCodeTwoAndNoFile) {
    struct Case {
        Args args;
        std::string message;
    };
    // Each case begins with the option that names the output, followed by the name, because the
    // loop rewrites the second entry. The ranges are tried at their first bad value: frame 5 of 5
    // frames, where 4 is the last, and tile 12 of 4 * 3 = 12 tiles, where 11 is the last.
    const Case cases[] = {
        {{"--export", "f%d.png", "--frames", "5", "--frame", "5"},
         "--frame 5 is out of range: a zoom of 5 frames has frames 0 to 4"},
        {{"--export", "f%d.png", "--frames", "5", "--frame", "2-9"}, "out of range"},
        {{"--export", "t%d.png", "--tiles", "0,3"}, "--tiles takes C,R"},
        {{"--export", "t%d.png", "--tiles", "4,3", "--tile", "12"},
         "--tile 12 is out of range: 4,3 tiles are numbered 0 to 11"},
        {{"--export", "frames.png", "--frames", "5"}, "needs one number field"},
        {{"--export", "tiles.png", "--tiles", "2,2"}, "needs one number field"},
        {{"--export", "f%d.png", "--frames", "5", "--tiles", "2,2"}, "cannot be used together"},
        {{"--export", "f%d.png", "--frame", "1"}, "--frame needs --frames"},
        {{"--export", "f%d.png", "--frames", "5", "--frame", "3-1"}, "--frame takes K or K1-K2"},
        {{"--export", "f%d.png", "--frames", "0"}, "--frames takes a whole number"},
        {{"--export", "f%d.png", "--frames", "5", "--zoom-start", "0"}, "positive width"},
        {{"--export", "t%d.png", "--tiles", "700,1"}, "more tiles than the 640 x 512 picture"},
        {{"--export", "f.bmp", "--resume"}, "--resume needs PNG pictures"},
        {{"--export", "f.png", "--threads", "0"}, "--threads takes a whole number"},
        {{"--video", "v.mp4"}, "--video takes --frames N"},
        {{"--export", "f.png", "--orbit-cache", ""}, "--orbit-cache takes the name of a folder"},
        {{"--video", "v.mp4", "--frames", "3", "--bitmap-width", "33"}, "even width and height"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Args args = c.args;
        // The bare name is moved into the temporary folder, so a file written despite the refusal
        // would be counted there and not be left in the working directory.
        args[1] = dir.file(args[1]);
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        // Only part of the message is looked for, so the wording around it can change without
        // touching the table.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.entryCount(), 0u) << c.message;
    }
}

TEST(FarmVideo, EncodesEveryFrameAndLeavesNothingWhenInterrupted) {
    // Both programs are needed, ffmpeg to encode and ffprobe to inspect the result, so the test is
    // skipped when either is missing.
    if (RunProcess({"/bin/sh", "-c", "command -v ffmpeg && command -v ffprobe"}).exitCode != 0) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    TempDir dir;
    const std::string video = dir.file("zoom.mp4");
    ProcessResult r = fravelo(with({"--video", video, "--frames", "7", "--fps", "10",
                                    "--bitmap-width", "64", "--bitmap-height", "48", "--quiet"},
                                   kPlainView));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The video must be the only entry, so no single frames or temporary files stay beside it.
    EXPECT_EQ(dir.entryCount(), 1u);
    r = RunProcess({"/bin/sh", "-c",
                    "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=nb_read_frames,width,height,pix_fmt,codec_name -of csv=p=0 '" +
                        video + "'"});
    // ffprobe prints the fields in its own order, not in the order asked for: codec, width,
    // height, pixel format, then the frames. The 7 comes from decoding the stream and counting, so
    // a frame lost at the end would show.
    EXPECT_EQ(r.out, "h264,64,48,yuv420p,7\n");

    TempDir other;
    // The start width equals the final width of 1e-9, so frame 0 is already as slow as the last
    // and the signal arrives while the video is being made.
    RunningProcess p = StartProcess({FRAVELO_BINARY,
                                     "--video",
                                     other.file("slow.mp4"),
                                     "--frames",
                                     "4",
                                     "--bitmap-width",
                                     "800",
                                     "--bitmap-height",
                                     "600",
                                     "--center-x",
                                     "-0.743643887037151",
                                     "--center-y",
                                     "0.131825904205330",
                                     "--width-x",
                                     "1e-9",
                                     "--height-y",
                                     "1e-9",
                                     "--iterations",
                                     "1000000",
                                     "--zoom-start",
                                     "1e-9"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::kill(p.pid, SIGINT);
    const ProcessResult stopped = WaitProcess(p);
    // The signal goes to the program's process alone, which must still end with 130 and remove the
    // unfinished video itself.
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    EXPECT_EQ(other.entryCount(), 0u);
}
