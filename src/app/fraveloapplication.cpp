#include "fraveloapplication.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <clocale>
#include <exception>
#include <new>

#include "exitcodes.h"
#include "newparser.h"
#include "palette.h"
#include "qtuserprompt.h"

namespace {

FraveloApplication::Reporter& reporter() {
    static FraveloApplication::Reporter current;
    return current;
}

void showErrorBox(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kTitle, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

FraveloApplication::FraveloApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool FraveloApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
    }
    return false;
}

void FraveloApplication::ReportCurrentException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // A picture, or a deep view's orbit and tables, that the memory cannot hold.
        ReportError(kSizeRefused);
    } catch (const std::exception& error) {
        ReportError(QString::fromUtf8(error.what()));
    } catch (...) {
        ReportError("Unknown error");
    }
}

void FraveloApplication::ReportError(const QString& text) {
    if (reporter()) {
        reporter()(text);
    } else {
        showErrorBox(text);
    }
}

void FraveloApplication::SetReporter(Reporter r) {
    reporter() = std::move(r);
}

void PrepareDesktopProcess() {
    // The formula engine's tables and its random generator are built before main() runs.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    BuildPalettes();
    QCoreApplication::setApplicationName(kTitle);
    // The icon is built into the program, so a copy run from the build folder has it too; the
    // desktop file's name lets the window system match the window to the installed entry.
    QIcon icon;
    for (int size : {48, 128, 256}) {
        icon.addFile(QString(":/icons/fravelo-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(kDesktopId);
    // The program ends when its main window closes, not when the last visible window does: the
    // main window is hidden during an export while other windows come and go.
    QApplication::setQuitOnLastWindowClosed(false);
    static QtUserPrompt prompt;
    SetUserPrompt(&prompt);
}
