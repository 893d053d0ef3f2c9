// The window's zoom video without a window: the dialog's texts, Cancel at any point leaving
// nothing behind, a finished video, and a missing ffmpeg.

#include "zoomvideo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "farm.h"
#include "palette.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

// Records the parts it is told of and presses Cancel at one of them (index == count: the
// encoding), at the first report after it started.
class ScriptedVideoProgress : public VideoProgress {
  public:
    explicit ScriptedVideoProgress(std::int32_t cancelAt = -1) : cancelAt_(cancelAt) {}
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float) override { maybeCancel(); }
    void idle() override { maybeCancel(); }
    void part(std::int32_t index, std::int32_t) override {
        parts.push_back(index);
        current_ = index;
    }
    std::vector<std::int32_t> parts;

  private:
    void maybeCancel() {
        if (current_ == cancelAt_) {
            breakRequested = 1;
        }
    }
    std::int32_t cancelAt_;
    std::int32_t current_ = -1;
};

ViewState SmallView() {
    BuildPalettes();
    ViewState view;
    view.FormCreate();
    view.centrumX = -0.7453L;
    view.centrumY = 0.1127L;
    view.widthX = 6.5e-3L;
    view.heightY = 5e-3L;
    view.maxIterations = 200;
    return view;
}

bool HaveFfmpeg() {
    return RunProcess({"/bin/sh", "-c", "command -v ffmpeg && command -v ffprobe"}).exitCode == 0;
}

}  // namespace

TEST(ZoomVideo, AFinishedVideoHoldsEveryFrameAndNothingElseStays) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    TempDir dir;
    const std::string video = dir.file("zoom.mp4");
    ScriptedVideoProgress progress;
    const ZoomVideoOutcome outcome = ExportZoomVideo({video, "5", "10", "0.5"}, SmallView(),
                                                     std::nullopt, false, 40, 30, progress);
    ASSERT_TRUE(outcome.done) << outcome.message;
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(progress.parts, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(dir.entryCount(), 1u);
    const ProcessResult r =
        RunProcess({"/bin/sh", "-c",
                    "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=nb_read_frames,width,height,pix_fmt,codec_name -of csv=p=0 '" +
                        video + "'"});
    EXPECT_EQ(r.out, "h264,40,30,yuv420p,5\n");
}

TEST(ZoomVideo, WithDeepZoomOnTheLastFramesAreDrawnInTheirColours) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    // A view 3e-17 wide, above the floor of clicks, but below 4 units in the last place of its
    // centre a pixel in a frame 160 pixels wide: the window draws it deep with Deep Zoom on, and
    // the deep renderer draws its colours and samples as the 80-bit one does.
    ViewState view = SmallView();
    view.centrumX = -0.743643887037158704752L;
    view.centrumY = 0.131825904205311970493L;
    view.widthX = 3e-17L;
    view.heightY = 2.25e-17L;
    view.colours.colouring = Colouring::Smooth;
    view.colours.samples = 2;
    for (const bool deep : {true, false}) {
        TempDir dir;
        ScriptedVideoProgress progress;
        const ZoomVideoOutcome outcome = ExportZoomVideo({dir.file("deep.mp4"), "2", "30", "1e-12"},
                                                         view, 3, deep, 160, 120, progress);
        EXPECT_TRUE(outcome.done) << deep << ": " << outcome.message;
        EXPECT_EQ(progress.parts, (std::vector<std::int32_t>{0, 1, 2}))
            << "two frames, then the encoding";
        EXPECT_EQ(dir.entryCount(), 1u);
    }
}

TEST(ZoomVideo, CancelLeavesNoVideoAndNoFramesWhereverItComes) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    // The first frame, a later one, and the encoding (part 4 of 4).
    for (const std::int32_t at : {0, 2, 4}) {
        TempDir dir;
        const std::string video = dir.file("zoom.mp4");
        ScriptedVideoProgress progress(at);
        const ZoomVideoOutcome outcome = ExportZoomVideo({video, "4", "30", "4"}, SmallView(),
                                                         std::nullopt, false, 40, 30, progress);
        EXPECT_FALSE(outcome.done) << at;
        EXPECT_TRUE(outcome.cancelled) << at;
        EXPECT_EQ(outcome.message, "") << at;
        EXPECT_EQ(progress.parts.back(), at);
        EXPECT_EQ(dir.entryCount(), 0u) << at;
    }
    breakRequested = 0;
}

TEST(ZoomVideo, WithoutFfmpegItSaysSoBeforeAnyFrame) {
    TempDir dir;
    const std::string saved = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    ScriptedVideoProgress progress;
    const ZoomVideoOutcome outcome = ExportZoomVideo(
        {dir.file("zoom.mp4"), "3", "30", "4"}, SmallView(), std::nullopt, false, 40, 30, progress);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(outcome.done);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(outcome.message, kNoEncoder);
    EXPECT_TRUE(progress.parts.empty());
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST(ZoomVideo, BadFieldsAreRefusedWithTheirReason) {
    TempDir dir;
    const std::string video = dir.file("zoom.mp4");
    const struct {
        ZoomVideoFields fields;
        const char* message;
    } cases[] = {
        {{"", "3", "30", "4"}, "The video needs a file name"},
        {{video, "0", "30", "4"}, "The number of frames must be a whole number of at least 1"},
        {{video, "2.5", "30", "4"}, "The number of frames must be a whole number of at least 1"},
        {{video, "", "30", "4"}, "The number of frames must be a whole number of at least 1"},
        {{video, "3", "0", "4"}, "The frames per second must be a whole number from 1 to 1000"},
        {{video, "3", "1001", "4"}, "The frames per second must be a whole number from 1 to 1000"},
        {{video, "3", "30", "-1"}, "The start width must be a positive number"},
        {{video, "3", "30", "x"}, "The start width must be a positive number"},
        {{video, "3", "30", "1e99999"}, "The start width must be a positive number"},
    };
    for (const auto& c : cases) {
        ScriptedVideoProgress progress;
        const ZoomVideoOutcome outcome =
            ExportZoomVideo(c.fields, SmallView(), std::nullopt, false, 40, 30, progress);
        EXPECT_FALSE(outcome.done);
        EXPECT_EQ(outcome.message, c.message)
            << c.fields.frames << " " << c.fields.fps << " " << c.fields.zoomStart;
    }
    EXPECT_EQ(dir.entryCount(), 0u);
}
