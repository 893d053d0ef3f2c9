/*
 * Shows the questions as modal Qt dialogs over the active window, converting the texts between
 * UTF-8 and QString. Each call blocks until its box is closed.
 */
#include "qtuserprompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

std::string QtUserPrompt::InputBox(const std::string& caption, const std::string& prompt,
                                   const std::string& defaultText) {
    QInputDialog box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(caption));
    box.setLabelText(QString::fromStdString(prompt));
    box.setTextValue(QString::fromStdString(defaultText));
    // Cancel returns the default, so the caller cannot tell it from an unchanged text that was
    // accepted.
    if (box.exec() != QDialog::Accepted) {
        return defaultText;
    }
    return box.textValue().toStdString();
}

void QtUserPrompt::MessageBox(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}
