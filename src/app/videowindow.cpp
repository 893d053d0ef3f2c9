/*
 * Runs the video export from the dialog to the finished file or an error. The dialog's texts go to
 * ExportZoomVideo unparsed, together with the view and an even picture size. While it works, it
 * reports to a progress object that forwards to the shared breakform window and adds the overall
 * progress. That window is shown before the export and hidden again on every way out.
 */
#include "videowindow.h"

#include <QString>
#include <algorithm>
#include <stdexcept>

#include "breakunit.h"
#include "zoomvideo.h"
#include "zoomvideodialog.h"

namespace {

// The progress window for a video: the frame's own bar as for any picture, and the part line
// with the overall bar.
class BreakformVideoProgress : public VideoProgress {
  public:
    void nulstelling() override { breakform->nulstelling(); }
    void updateinfovalue(float fraction) override {
        breakform->updateinfovalue(fraction);
        showOverall(fraction);
    }
    void idle() override { breakform->idle(); }
    void part(std::int32_t index, std::int32_t count) override {
        index_ = index;
        count_ = count;
        showOverall(0);
    }

  private:
    void showOverall(float fraction) {
        // Until part() has named a count there is no overall progress, and the division below
        // would be by 0.
        if (count_ <= 0) {
            return;
        }
        // Parts count from 0, so an index equal to count_ is the step after the last frame.
        const QString text = index_ < count_ ? QString("Frame %1 of %2").arg(index_ + 1).arg(count_)
                                             : QString("Encoding the video");
        // With the second of 4 frames half done, this is (1 + 0.5) / 4 = 0.375.
        breakform->showPart(text, (float(index_) + fraction) / float(count_));
    }

    std::int32_t index_ = 0;
    std::int32_t count_ = 0;
};

// Fills only an empty field, so a text already in the dialog survives.
void setDefault(TLabeledEdit* edit, const std::string& text) {
    if (edit->text().isEmpty()) {
        edit->setText(QString::fromStdString(text));
    }
}

}  // namespace

void RunZoomVideoExport(TZoomVideoDialog& dialog, const MainView& logic) {
    const ZoomVideoFields defaults;
    setDefault(dialog.FramesEdit, defaults.frames);
    setDefault(dialog.FpsEdit, defaults.fps);
    setDefault(dialog.ZoomStartEdit, defaults.zoomStart);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The file name is converted to the local encoding, in which the system takes names; the other
    // fields are UTF-8.
    const ZoomVideoFields fields{dialog.FileEdit->text().toLocal8Bit().toStdString(),
                                 dialog.FramesEdit->text().toStdString(),
                                 dialog.FpsEdit->text().toStdString(),
                                 dialog.ZoomStartEdit->text().toStdString()};
    // ffmpeg's yuv420p takes even sizes.
    const std::int32_t width = std::max(2, logic.view.fullWidth & ~1);
    const std::int32_t height = std::max(2, logic.view.fullHeight & ~1);
    BreakformVideoProgress progress;
    breakform->show();
    ZoomVideoOutcome outcome;
    try {
        outcome = ExportZoomVideo(fields, logic.view, logic.appliedShift, logic.deepZoom(), width,
                                  height, progress);
    } catch (...) {
        // The window must go away on a failure too, before the exception reaches the caller.
        breakform->hidePart();
        breakform->hide();
        throw;
    }
    breakform->hidePart();
    breakform->hide();
    if (!outcome.done && !outcome.cancelled) {
        throw std::runtime_error(outcome.message);
    }
}
