/*
 * Builds a line edit with a separate caption label, and a dialog that keeps Enter and Escape from
 * closing it. The label is a child of the edit's parent, not of the edit, so setBounds places
 * both.
 */
#include "controls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <limits>

TLabeledEdit::TLabeledEdit(const QString& caption, const QString& text, QWidget* parent)
    : QLineEdit(parent), EditLabel(new QLabel(caption, parent)) {
    // A field takes a number of any length (a deep centre's digits): QLineEdit would cut a text
    // silently at 32767 characters.
    setMaxLength(std::numeric_limits<int>::max());
    setText(text);
    EditLabel->setBuddy(this);
}

void TLabeledEdit::setBounds(int left, int top, int width, int height, CaptionEnd end) {
    setGeometry(left, top, width, height);
    EditLabel->adjustSize();
    // With left 100, width 80 and a caption 50 wide, Right gives 130, so both end at 180.
    const int captionLeft = end == CaptionEnd::Left ? left : left + width - EditLabel->width();
    EditLabel->move(captionLeft, top - EditLabel->height() - 3);
}

TPlainDialog::TPlainDialog(QWidget* parent) : QDialog(parent) {}

QPushButton* TPlainDialog::addButton(const QString& caption, int left, int top, int width,
                                     int height) {
    auto* button = new QPushButton(caption, this);
    // Buttons in a QDialog are auto-default at first and take Enter when focused; without that,
    // the key passes on to keyPressEvent, which swallows it.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(left, top, width, height);
    return button;
}

void TPlainDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}
