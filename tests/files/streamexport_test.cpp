// The streamed PNG export: what it counts before it starts, how it stops, and the check that
// --resume runs on a finished picture.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "export.h"
#include "palette.h"
#include "pngcheck.h"
#include "render.h"
#include "run_process.h"
#include "streamexport.h"
#include "temp_dir.h"

namespace {

class Quiet : public ProgressReport {
  public:
    // Clears the same flag that a stopping Renderer sets, so an earlier stop does not carry over
    // into the run that calls this.
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float) override {}
};

// Draws the default view's part of the window, or stops at the given band.
WindowRenderer Renderer(int stopAtRow = -1) {
    // The default of -1 matches no band, since rows count from 0. The flag is set after the band
    // is drawn, so a stop arrives with that band already in the bitmap.
    return [stopAtRow](Bitmap& bitmap, const PixelWindow& window, ProgressReport& progress) {
        BuildPalettes();
        ViewState view;
        view.FormCreate();
        view.drawState = dsDrawing;
        RenderRows(bitmap, view, progress, window);
        if (window.row0 == stopAtRow) {
            breakRequested = 1;
        }
    };
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(StreamExport, CountsOneBandNotTheWholePicture) {
    // 800 MiB is 838,860,800 bytes. The picture has 900,000,000 pixels, so it would not fit whole
    // even at one byte each, while a band with its buffers stays below 64 MiB.
    const std::uint64_t memory = std::uint64_t(800) << 20;
    EXPECT_TRUE(StreamExportFits(30000, 30000, memory));
    EXPECT_FALSE(ExportSizeFits(30000, 30000, memory, ImageFormat::Png));
    const std::int32_t band = StreamBandRows(30000, 30000);
    EXPECT_GE(StreamExportBytes(30000, 30000), std::uint64_t(band) * 30000 * sizeof(Colour));
    EXPECT_LT(StreamExportBytes(30000, 30000), std::uint64_t(64) << 20);
    // A band is no taller than the picture, so 7 rows give 7, and no shorter than one row, however
    // wide the row is.
    EXPECT_EQ(StreamBandRows(100, 7), 7);
    EXPECT_EQ(StreamBandRows(2000000000, 3), 1);
    EXPECT_FALSE(StreamExportFits(2000000000, 3, std::uint64_t(16) << 30));
    EXPECT_FALSE(StreamExportFits(0, 3, memory));
}

TEST(StreamExport, WritesThePictureAndTextsAndNothingWhenStopped) {
    TempDir dir;
    Quiet quiet;
    // The caller decides how the finished file is put in place; here the step simply runs at once.
    const auto commit = [](const std::function<void()>& put) { put(); };
    StreamJob job{dir.file("p.png"), {40, 30, 0, 0}, 40, 30, {{"Fravelo part", "a test"}}};
    ASSERT_TRUE(StreamPng(job, Renderer(), quiet, commit));
    const auto facts = ReadCompletePng(job.path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 40);
    EXPECT_EQ(facts->height, 30);
    EXPECT_EQ(facts->texts.at("Fravelo part"), "a test");

    // A stop keeps the old file, and no temporary one is left.
    const std::string before = ReadWholeFile(job.path);
    // Row 0 starts the first band, so the stop comes at the earliest band, with the file of the
    // first export already at the path.
    EXPECT_FALSE(StreamPng(job, Renderer(0), quiet, commit));
    EXPECT_EQ(ReadWholeFile(job.path), before);
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST(StreamExport, OnlyACompleteSoundPictureCountsAsDone) {
    TempDir dir;
    Quiet quiet;
    const auto commit = [](const std::function<void()>& put) { put(); };
    StreamJob job{dir.file("p.png"), {64, 48, 0, 0}, 64, 48, {}};
    ASSERT_TRUE(StreamPng(job, Renderer(), quiet, commit));
    const std::string good = ReadWholeFile(job.path);
    ASSERT_TRUE(ReadCompletePng(job.path));

    std::string flipped = good;
    // One changed bit leaves the length and the chunk layout as they were, so only a check of the
    // data itself can notice it.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x10);  // inside the pixel data
    const std::pair<const char*, std::string> damaged[] = {
        {"cut before its end chunk", good.substr(0, good.size() - 12)},
        {"cut in its pixels", good.substr(0, good.size() / 2)},
        {"a flipped bit", flipped},
        {"not a picture", "[Fravelo location]\n"},
        {"empty", ""},
    };
    for (const auto& [what, bytes] : damaged) {
        writeFile(dir.file("d.png"), bytes);
        EXPECT_FALSE(ReadCompletePng(dir.file("d.png"))) << what;
    }
    EXPECT_FALSE(ReadCompletePng(dir.file("missing.png")));
}
