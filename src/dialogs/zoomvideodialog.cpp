/*
 * Collects the settings of a zoom video as plain text in four fields that start empty. Nothing is
 * parsed or checked here: Ok and Cancel are wired straight to accept and reject, so reading the
 * texts as numbers is left to the caller.
 */
#include "zoomvideodialog.h"

#include <QFileDialog>
#include <QPushButton>

TZoomVideoDialog::TZoomVideoDialog(QWidget* parent) : TPlainDialog(parent) {
    setWindowTitle("Export Zoom Video");
    resize(385, 251);

    FileEdit = new TLabeledEdit("Filename", QString(), this);
    FileEdit->setBounds(24, 24, 121, 21);
    FramesEdit = new TLabeledEdit("Frames", QString(), this);
    FramesEdit->setBounds(24, 80, 121, 21);
    FpsEdit = new TLabeledEdit("Frames per second", QString(), this);
    FpsEdit->setBounds(24, 136, 121, 21);
    ZoomStartEdit = new TLabeledEdit("Start width", QString(), this);
    ZoomStartEdit->setBounds(24, 192, 121, 21);
    ZoomStartEdit->setToolTip("The width of the first frame; the last frame is the view");
    // Two pixels higher than the field, since the button is 25 high and the field 21: both are
    // centred on the same line.
    BrowseButton = addButton("...", 151, 22, 25, 25);
    CancelButton = addButton("&Cancel", 216, 32, 75, 25);
    OkButton = addButton("&Ok", 216, 88, 75, 25);
    connect(BrowseButton, &QPushButton::clicked, this, [this] { BrowseClick(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    SaveDialog = new QFileDialog(this, "Export Zoom Video");
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setNameFilter("MP4 videos (*.mp4);;All files (*)");
    // Completes a name typed without an extension: "clip" is returned as "clip.mp4".
    SaveDialog->setDefaultSuffix("mp4");
    // As the Save Bitmap chooser: the same on every desktop, and one that tests can drive.
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
}

// A cancelled chooser leaves the text already in the field as it was.
void TZoomVideoDialog::BrowseClick() {
    if (SaveDialog->exec() == QDialog::Accepted && !SaveDialog->selectedFiles().isEmpty()) {
        FileEdit->setText(SaveDialog->selectedFiles().constFirst());
    }
}
