#pragma once
// The progress window "Break": progress bar, remaining-time estimate and Cancel. Every report
// of a rendering pumps the pending window messages here, visible or not.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

class Tbreakform : public QWidget, public ProgressReport {
    Q_OBJECT
  public:
    // Seconds from a monotonic clock, so a rendering across midnight or a clock change still
    // gets its true duration.
    using Clock = std::function<double()>;

    explicit Tbreakform(QWidget* parent = nullptr);

    void setClock(Clock clock) { clock_ = std::move(clock); }

    void nulstelling() override;
    void FormShow();
    void updateinfovalue(float fraction) override;
    void idle() override { pump(); }
    void updateinfo();
    void Button1Click();
    void checkandupdater(std::int32_t position);
    void breakmessage();
    // A job of several pictures (a zoom video's frames): the line above the bar names the part
    // that runs, and a thin bar below it shows the whole job's progress. Hidden until shown.
    void showPart(const QString& text, float overall);
    void hidePart();

    QLabel* Label1;
    QLabel* actionlabel;
    QLabel* Label4;
    QLabel* Label5;
    QProgressBar* ProgressBar1;
    QPushButton* Button1;
    QLabel* partlabel;
    QProgressBar* ProgressBar2;

    std::int32_t lastPercent = 0;
    std::int32_t lastPosition = 0;
    double startTime = 0;  // clock reading at the last reset, in seconds

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    static void pump();
    Clock clock_;
};

// The one progress window of the program, created hidden at start-up.
extern Tbreakform* breakform;
