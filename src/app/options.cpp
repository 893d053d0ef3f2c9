/*
 * Builds the Options window at fixed positions and keeps the choice of its radio group. The
 * constructor creates the widgets as children of the window, so Qt deletes them with it. Each
 * radio button is registered under its list index, and the two index methods go through the button
 * group by that number. The text fields are only created here; their contents are neither read nor
 * checked.
 */
#include "options.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "layout.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : TPlainDialog(parent) {
    setWindowTitle("Options");
    move(204, 161);
    resize(379, 526);

    // Created in tab order.
    LabeledEdit1 = new TLabeledEdit("Centrum x", QString(), this);
    LabeledEdit1->setBounds(24, 40, 177, 21);
    LabeledEdit2 = new TLabeledEdit("Centrum y", QString(), this);
    LabeledEdit2->setBounds(24, 96, 177, 21);
    LabeledEdit3 = new TLabeledEdit("Width x", QString(), this);
    LabeledEdit3->setBounds(24, 152, 177, 21);
    LabeledEdit4 = new TLabeledEdit("Height y", QString(), this);
    LabeledEdit4->setBounds(24, 208, 177, 21);
    LabeledEdit5 = new TLabeledEdit("Shift color", QString(), this);
    LabeledEdit5->setBounds(24, 272, 121, 21);
    Button1 = addButton("&Cancel", 272, 48, 75, 25);
    Button2 = addButton("&Close", 272, 104, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);

    RadioGroup1 = new QGroupBox("Bitmap proportions", this);
    RadioGroup1->setGeometry(24, 312, 177, 105);
    RadioGroup1Items = new QButtonGroup(this);
    const char* const items[] = {"Printer Proportions", "Screen Proportions", "Free proportions"};
    for (int i = 0; i < 3; ++i) {
        auto* item = new QRadioButton(items[i], RadioGroup1);
        // The rows start at 20, 46 and 72, so the last ends at 94, inside the group's height of
        // 105.
        item->setGeometry(8, 20 + 26 * i, 161, 22);
        // The explicit id makes checkedId return the item's index; without it Qt would hand out
        // negative ids.
        RadioGroup1Items->addButton(item, i);
    }
    // The group is one tab stop, and Tab lands on the selected item, so that a Space typed
    // after it does not change the selection by surprise.
    auto tabStopOnSelected = [this] {
        QAbstractButton* stop = RadioGroup1Items->checkedButton();
        // With nothing selected, every item would get ClickFocus and Tab could not reach the
        // group.
        if (stop == nullptr) {
            stop = RadioGroup1Items->button(kPrinterProportions);
        }
        for (QAbstractButton* item : RadioGroup1Items->buttons()) {
            item->setFocusPolicy(item == stop ? Qt::StrongFocus : Qt::ClickFocus);
        }
    };
    // The signal comes for the item switched off as well as for the one switched on; each call
    // sets the policy of all the items afresh, so repeats do no harm.
    connect(RadioGroup1Items, &QButtonGroup::idToggled, this, tabStopOnSelected);
    SetRadioGroup1ItemIndex(kScreenProportions);
    tabStopOnSelected();

    Label1 = new QLabel("Free Size", this);
    Label1->setGeometry(226, 312, 44, 13);
    // Replaces the width and height given above with the caption's own size; the position stays.
    Label1->adjustSize();
    // The first caption shares its line with the heading, so both captions stand at the right.
    LabeledEdit6 = new TLabeledEdit("X Size", "1280", this);
    LabeledEdit6->setBounds(226, 331, 121, 21, TLabeledEdit::CaptionEnd::Right);
    LabeledEdit7 = new TLabeledEdit("YSize", "1024", this);
    LabeledEdit7->setBounds(226, 372, 121, 21, TLabeledEdit::CaptionEnd::Right);
    LabeledEdit8 = new TLabeledEdit("Max. iterations", QString(), this);
    LabeledEdit8->setBounds(24, 440, 121, 21);
    LabeledEdit9 = new TLabeledEdit("Limit", QString(), this);
    LabeledEdit9->setBounds(24, 488, 121, 21);
}

int TForm2::RadioGroup1ItemIndex() const {
    return RadioGroup1Items->checkedId();
}

void TForm2::SetRadioGroup1ItemIndex(int index) {
    // An index without a button, such as -1, finds nullptr and leaves the selection as it was.
    if (QAbstractButton* item = RadioGroup1Items->button(index)) {
        item->setChecked(true);
    }
}
