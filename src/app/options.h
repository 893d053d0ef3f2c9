#pragma once
// The Options window: the region, iteration cap, escape limit and colour shift that the Options
// command fills and reads, and the proportions that the main window's layout reads.

#include "controls.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;

class TForm2 : public TPlainDialog {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);

    // The selected item of RadioGroup1 (0 printer, 1 screen, 2 free proportions), -1 for none.
    int RadioGroup1ItemIndex() const;
    void SetRadioGroup1ItemIndex(int index);

    TLabeledEdit* LabeledEdit1;  // "Centrum x"
    TLabeledEdit* LabeledEdit2;  // "Centrum y"
    TLabeledEdit* LabeledEdit3;  // "Width x"
    TLabeledEdit* LabeledEdit4;  // "Height y"
    TLabeledEdit* LabeledEdit5;  // "Shift color"
    QPushButton* Button1;        // "&Cancel"
    QPushButton* Button2;        // "&Close": accepts
    QGroupBox* RadioGroup1;      // "Bitmap proportions"
    QButtonGroup* RadioGroup1Items;
    QLabel* Label1;              // "Free Size"
    TLabeledEdit* LabeledEdit6;  // "X Size"
    TLabeledEdit* LabeledEdit7;  // "YSize"
    TLabeledEdit* LabeledEdit8;  // "Max. iterations"
    TLabeledEdit* LabeledEdit9;  // "Limit"
};

// The one Options window of the program, created hidden at start-up.
extern TForm2* Form2;
