#pragma once
// Small building blocks of the program's dialogs.

#include <QDialog>
#include <QLineEdit>

class QLabel;
class QPushButton;

// A one-line edit with its caption shown above it.
class TLabeledEdit : public QLineEdit {
    Q_OBJECT
  public:
    TLabeledEdit(const QString& caption, const QString& text, QWidget* parent);
    // Places the edit and its caption just above it, at its left end or, where a heading stands
    // to the left above the edit, at its right end.
    enum class CaptionEnd { Left, Right };
    void setBounds(int left, int top, int width, int height, CaptionEnd end = CaptionEnd::Left);

    QLabel* EditLabel;
};

// A modal dialog that only its buttons close: neither Enter nor Escape does anything, and
// closing it by its frame gives Rejected (Cancel).
class TPlainDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TPlainDialog(QWidget* parent = nullptr);

    // A push button that Enter does not click, even when it has the focus.
    QPushButton* addButton(const QString& caption, int left, int top, int width, int height);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
