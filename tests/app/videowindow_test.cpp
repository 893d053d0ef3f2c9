// The window's zoom video, Zoom to Minibrot and the memory refusal, through the menus.

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <new>

#include "app_test.h"
#include "breakunit.h"
#include "exitcodes.h"
#include "modal.h"
#include "run_process.h"
#include "temp_dir.h"
#include "zoomvideodialog.h"

namespace {

// Adds nothing to DesktopTest. What it gives is a suite name of its own, so that these tests can
// be picked with a filter such as VideoWindowTest.*.
class VideoWindowTest : public DesktopTest {};

}  // namespace

TEST_F(VideoWindowTest, TheVideoDialogOffersTheCommandLinesDefaultsAndCancelWritesNothing) {
    Form1->show();
    TempDir dir;
    // Copied out while the dialog is open, because its widgets are not looked at again after
    // trigger() returns. If the callback never ran, these would stay empty and the comparisons
    // below would fail.
    QString frames, fps, start;
    // Set up before the trigger, as the callback has to act while the dialog holds up the
    // trigger() call. An ASSERT inside the lambda leaves only the lambda, not the test.
    WhenModal([&](QWidget* dialog) {
        auto* video = qobject_cast<TZoomVideoDialog*>(dialog);
        ASSERT_NE(video, nullptr);
        frames = video->FramesEdit->text();
        fps = video->FpsEdit->text();
        start = video->ZoomStartEdit->text();
        // A usable file name is filled in first, so that the empty folder below is due to Cancel
        // and not to a missing name.
        video->FileEdit->setText(QString::fromStdString(dir.file("zoom.mp4")));
        video->CancelButton->click();
    });
    Form1->ExportZoomVideo1->trigger();
    EXPECT_EQ(frames, "120");
    EXPECT_EQ(fps, "30");
    EXPECT_EQ(start, "4");
    EXPECT_EQ(dir.entryCount(), 0u);
    EXPECT_TRUE(Form1->isVisible());
}

TEST_F(VideoWindowTest, DuringADrawingTheVideoWaitsForItToStop) {
    Form1->show();
    bool opened = false;
    // Starts as true, so that a callback that never ran cannot pass for a drawing that had
    // stopped.
    bool drawingMeanwhile = true;
    WhenModal([&](QWidget* dialog) {
        auto* video = qobject_cast<TZoomVideoDialog*>(dialog);
        ASSERT_NE(video, nullptr) << "the video's dialog, not Save Bitmap's";
        opened = true;
        drawingMeanwhile = Form1->logic.drawing();
        video->CancelButton->click();
    });
    // In the first pump of the drawing of a click.
    QTimer::singleShot(0, Form1, [] { Form1->ExportZoomVideo1->trigger(); });
    QTest::mouseClick(Form1->Image1, Qt::LeftButton, {}, QPoint(361, 271));
    // The dialog need not be open yet when mouseClick returns, so events keep being handled for up
    // to ten seconds until the callback has run.
    QTRY_VERIFY_WITH_TIMEOUT(opened, 10000);
    EXPECT_FALSE(drawingMeanwhile);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->view().widthX, 2);
}

TEST_F(VideoWindowTest, AVideoOfTheViewFromTheWindow) {
    // The shell's && makes the exit code 0 only if both tools are found; ffprobe is needed too, to
    // look into the result.
    if (RunProcess({"/bin/sh", "-c", "command -v ffmpeg && command -v ffprobe"}).exitCode != 0) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    Form1->show();
    TempDir dir;
    const std::string video = dir.file("zoom.mp4");
    WhenModal([&](QWidget* dialog) {
        auto* d = qobject_cast<TZoomVideoDialog*>(dialog);
        ASSERT_NE(d, nullptr);
        d->FileEdit->setText(QString::fromStdString(video));
        d->FramesEdit->setText("3");
        d->ZoomStartEdit->setText("8");
        d->OkButton->click();
    });
    Form1->ExportZoomVideo1->trigger();
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_FALSE(breakform->isVisible());
    // Exactly one entry: the video itself, with no frame pictures or temporary files beside it.
    EXPECT_EQ(dir.entryCount(), 1u);
    const ProcessResult r =
        RunProcess({"/bin/sh", "-c",
                    "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=nb_read_frames,width,height,codec_name -of csv=p=0 '" +
                        video + "'"});
    // ffprobe prints the fields in its own order, not in that of the request: codec, width,
    // height, frames. "& ~1" clears the lowest bit, so an odd size counts as one less: 361 becomes
    // 360. The final 3 is FramesEdit's value, counted by decoding.
    EXPECT_EQ(r.out, "h264," + std::to_string(Form1->view().fullWidth & ~1) + "," +
                         std::to_string(Form1->view().fullHeight & ~1) + ",3\n");
}

TEST_F(VideoWindowTest, CancelInTheProgressWindowLeavesNoFile) {
    Form1->show();
    TempDir dir;
    WhenModal([&](QWidget* dialog) {
        auto* d = qobject_cast<TZoomVideoDialog*>(dialog);
        ASSERT_NE(d, nullptr);
        d->FileEdit->setText(QString::fromStdString(dir.file("zoom.mp4")));
        d->FramesEdit->setText("50");
        d->OkButton->click();
    });
    // Cancel once the second frame runs.
    QTimer cancel;
    QString part;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // The timer of 0 ms polls whenever the running export lets events through. The label is
        // compared in full, so the click falls neither in the first frame nor after the last.
        if (breakform->isVisible() && breakform->partlabel->text() == "Frame 2 of 50") {
            part = breakform->partlabel->text();
            breakform->Button1->click();
            // Stopped at once, so that a later tick cannot press the button a second time.
            cancel.stop();
        }
    });
    cancel.start(0);
    Form1->ExportZoomVideo1->trigger();
    // Needed when the label never showed the second frame: the timer would otherwise still be
    // running.
    cancel.stop();
    EXPECT_EQ(part, "Frame 2 of 50");
    EXPECT_EQ(dir.entryCount(), 0u);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_FALSE(breakform->isVisible());
    EXPECT_FALSE(breakform->partlabel->isVisible());
}

TEST_F(VideoWindowTest, ZoomToMinibrotIsOneHistoryStepWithTheNewCaption) {
    Form1->show();
    const std::string home = Form1->windowTitle().toStdString();
    // The default view holds the main cardioid, period 1: its nucleus 0, its size 1.
    Form1->ZoomToMinibrot1->trigger();
    EXPECT_EQ(Form1->view().centrumX, 0);
    EXPECT_EQ(Form1->view().centrumY, 0);
    EXPECT_EQ(Form1->view().widthX, 6);
    EXPECT_NE(Form1->windowTitle().toStdString(), home);
    EXPECT_TRUE(Form1->Back1->isEnabled());
    Form1->Back1->trigger();
    EXPECT_EQ(Form1->windowTitle().toStdString(), home);
    // Back is disabled again after one step, which shows that the zoom added a single history
    // entry.
    EXPECT_FALSE(Form1->Back1->isEnabled());
}

TEST_F(VideoWindowTest, MemoryRunningOutIsReportedAsARefusedSize) {
    // The exception has to end inside RunHandler and come out as one report; if it escaped, the
    // test would fail here.
    RunHandler([] { throw std::bad_alloc(); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], kSizeRefused);
    reports.clear();
}
