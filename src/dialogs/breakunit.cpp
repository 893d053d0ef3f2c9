/*
 * Lays out a progress window by hand and keeps it responsive while a job runs, by processing
 * waiting events during the job's own progress calls. A click on Cancel is handled inside such a
 * call and only sets breakRequested; the job has to read that flag and stop by itself. nulstelling
 * begins a run: it clears the flag and takes the start time that the estimate in updateinfo counts
 * from, so it must come before the first report.
 */
#include "breakunit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include "progressmath.h"

Tbreakform* breakform = nullptr;

Tbreakform::Tbreakform(QWidget* parent) : QWidget(parent, Qt::Window), clock_(MonotonicSeconds) {
    setWindowTitle("Break");
    move(190, 103);
    resize(524, 188);

    Label1 = new QLabel("Action", this);
    Label1->setGeometry(48, 40, 30, 13);
    actionlabel = new QLabel("actionlabel", this);
    actionlabel->setGeometry(104, 40, 51, 13);
    Label4 = new QLabel("Remaining time", this);
    Label4->setGeometry(296, 48, 72, 13);
    Label5 = new QLabel(QString(), this);
    Label5->setGeometry(400, 48, 3, 13);
    // The labels keep their places and size themselves to their text, so that no font cuts
    // them short.
    for (QLabel* label : {Label1, actionlabel, Label4, Label5}) {
        label->adjustSize();
    }
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(16, 64, 481, 25);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    partlabel = new QLabel(QString(), this);
    partlabel->setGeometry(16, 12, 481, 16);
    partlabel->hide();
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setGeometry(16, 96, 481, 12);
    ProgressBar2->setRange(0, 1000);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->hide();
    Button1 = new QPushButton("&Cancel", this);
    Button1->setGeometry(176, 120, 107, 57);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void Tbreakform::pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Tbreakform::nulstelling() {
    breakRequested = 0;
    startTime = clock_();
    ProgressBar1->setValue(0);
    // Goes back to 0 together with the bar: left at 42 from an earlier run, a first report of 42
    // percent would count as no change and the bar would stay at 0.
    lastPercent = 0;
    Label5->clear();
    update();
}

void Tbreakform::FormShow() {
    nulstelling();
}

void Tbreakform::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // a reset then would drop a pending Cancel and restart the clock in mid-run.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void Tbreakform::updateinfovalue(float fraction) {
    progressFraction = fraction;
    updateinfo();
}

void Tbreakform::updateinfo() {
    // Events first, so that a click on Cancel already waiting has set breakRequested when this
    // returns to the job.
    pump();
    const std::int32_t percent = ProgressPercent(progressFraction);
    if (percent != lastPercent) {
        lastPercent = percent;
        ProgressBar1->setValue(percent);
        const std::string estimate =
            RemainingTimeText(progressFraction, WholeSecondsBetween(startTime, clock_()));
        if (!estimate.empty()) {
            Label5->setText(QString::fromStdString(estimate));
            Label5->adjustSize();
        }
        update();
    }
    if (breakRequested == 1) {
        update();
    }
}

void Tbreakform::Button1Click() {
    breakRequested = 1;
    actionlabel->setText("stop action");
    actionlabel->adjustSize();
}

void Tbreakform::checkandupdater(std::int32_t position) {
    if (position != lastPosition) {
        pump();
        lastPosition = position;
        ProgressBar1->setValue(position);
    }
}

void Tbreakform::showPart(const QString& text, float overall) {
    if (partlabel->text() != text) {
        partlabel->setText(text);
    }
    // The bar counts thousandths, cut to a whole number: 0.25 gives 250, and 1.2 is held to 1000.
    ProgressBar2->setValue(int(std::clamp(overall, 0.0f, 1.0f) * 1000));
    partlabel->show();
    ProgressBar2->show();
}

void Tbreakform::hidePart() {
    partlabel->hide();
    ProgressBar2->hide();
    partlabel->clear();
}

void Tbreakform::breakmessage() {
    pump();
}
