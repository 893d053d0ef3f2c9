#pragma once
// The Info dialog: what the program is and how to zoom.

#include <QDialog>

class QLabel;
class QPushButton;

class TForm4 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm4(QWidget* parent = nullptr);

    QLabel* Label4;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* Button1;  // "&Close"
    QLabel* Label1;        // the credit line
};

// The one Info dialog of the program, created hidden at start-up.
extern TForm4* Form4;
