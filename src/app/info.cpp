/*
 * Builds a fixed-layout dialog of four text lines and a Close button, which the main window runs
 * modally.
 */
#include "info.h"

#include <QLabel>
#include <QPushButton>

TForm4* Form4 = nullptr;

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Info");
    move(0, 0);
    resize(465, 263);
    QFont base("Tahoma");
    // Sizes in pixels keep the text in proportion to the pixel positions below, whatever the
    // screen's resolution.
    base.setPixelSize(11);
    setFont(base);
    QFont large = base;
    large.setPixelSize(16);

    auto label = [&](const QString& text, int left, int top, int width, int height) {
        auto* l = new QLabel(text, this);
        l->setFont(large);
        l->setGeometry(left, top, width, height);
        l->adjustSize();  // the whole text, whatever width the font needs
        return l;
    };
    Label4 = label("Fravelo Factal, zooming in keeps revealing new details", 16, 24, 416, 19);
    Label2 = label("Left click on picture to Zoom In", 16, 61, 222, 19);
    Label3 = label("Right click on picture to Zoom Out", 16, 96, 244, 19);
    Button1 = new QPushButton("&Close", this);
    Button1->setGeometry(16, 136, 137, 50);
    // accept() ends exec() and hides the dialog without deleting it, so the same one can be opened
    // again.
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    Label1 = label("Written by the Fravelo developers", 16, 208, 289, 19);
}
