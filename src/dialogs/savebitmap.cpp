#include "savebitmap.h"

#include <QFileDialog>
#include <QPushButton>

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent) : TPlainDialog(parent) {
    setWindowTitle("Save Bitmap");
    move(194, 110);
    resize(385, 251);

    LabeledEdit1 = new TLabeledEdit("Width", "640", this);
    LabeledEdit1->setBounds(24, 24, 121, 21);
    LabeledEdit2 = new TLabeledEdit("Width/Height", "512", this);
    LabeledEdit2->setBounds(24, 80, 121, 21);
    LabeledEdit2->setToolTip("Actual screen  and printer value");
    LabeledEdit3 = new TLabeledEdit("Filename", QString(), this);
    LabeledEdit3->setBounds(24, 136, 121, 21);
    Button1 = addButton("...", 151, 134, 25, 25);
    Button2 = addButton("&Cancel", 216, 32, 75, 25);
    Button3 = addButton("&Ok", 216, 88, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button3, &QPushButton::clicked, this, &QDialog::accept);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setDefaultSuffix("bmp");
    // The format follows the name: a bitmap, a PNG picture, or the raw data of an OpenEXR file.
    SaveDialog1->setNameFilter(
        "Bitmaps, PNG pictures and raw data (*.bmp *.png *.exr);;All files (*)");
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
    // The same chooser on every desktop, and one that accessibility tools and tests can drive.
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
}

void TForm3::Button1Click() {
    if (SaveDialog1->exec() == QDialog::Accepted && !SaveDialog1->selectedFiles().isEmpty()) {
        LabeledEdit3->setText(SaveDialog1->selectedFiles().constFirst());
    }
}
