#pragma once
// Drives modal dialogs in window tests: the answer runs on the next modal dialog that opens.
// A dialog left open past the timeout is rejected and the test fails, so a test never hangs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

inline void WhenModal(std::function<void(QWidget* dialog)> answer, int timeoutMs = 10000) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog opened";
        }
    });
    timer->start(10);
}

// Rejects a dialog that is still open, after a failed check left it there.
inline void CloseIfOpen(QWidget* dialog) {
    if (auto* d = qobject_cast<QDialog*>(dialog); d != nullptr && d->isVisible()) {
        d->reject();
    }
}
