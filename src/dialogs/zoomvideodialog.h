#pragma once
// The Export Zoom Video dialog: the video file, its number of frames, frames per second and the
// width of the first frame (the last is the window's view).

#include "controls.h"

class QFileDialog;
class QPushButton;

class TZoomVideoDialog : public TPlainDialog {
    Q_OBJECT
  public:
    explicit TZoomVideoDialog(QWidget* parent = nullptr);

    // The "..." button: choose the file; the chosen full path goes into "Filename".
    void BrowseClick();

    TLabeledEdit* FileEdit;       // "Filename"
    TLabeledEdit* FramesEdit;     // "Frames"
    TLabeledEdit* FpsEdit;        // "Frames per second"
    TLabeledEdit* ZoomStartEdit;  // "Start width"
    QPushButton* BrowseButton;    // "..."
    QPushButton* CancelButton;    // "&Cancel"
    QPushButton* OkButton;        // "&Ok"
    QFileDialog* SaveDialog;
};
