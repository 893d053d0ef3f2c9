#pragma once
// The Save Bitmap dialog: the size of the picture to export and the file to write.

#include "controls.h"

class QFileDialog;
class QPushButton;

class TForm3 : public TPlainDialog {
    Q_OBJECT
  public:
    explicit TForm3(QWidget* parent = nullptr);

    // The "..." button: choose the file; the chosen full path goes into "Filename".
    void Button1Click();

    TLabeledEdit* LabeledEdit1;  // "Width"
    TLabeledEdit* LabeledEdit2;  // "Width/Height": the height
    TLabeledEdit* LabeledEdit3;  // "Filename"
    QPushButton* Button1;        // "..."
    QPushButton* Button2;        // "&Cancel"
    QPushButton* Button3;        // "&Ok"
    QFileDialog* SaveDialog1;
};

// The one Save Bitmap dialog of the program, created hidden at start-up.
extern TForm3* Form3;
