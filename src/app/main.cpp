#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include "breakunit.h"
#include "cli.h"
#include "palette.h"
#include "qtbitmap.h"
#include "render.h"

int main(int argc, char** argv) {
    if (WantsCommandLine(argc, argv)) {
        return RunCommandLine(argc, argv);
    }
    BuildPalettes();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Fravelo");
    Tbreakform progress;
    breakform = &progress;

    ViewState view;
    view.FormCreate();
    Bitmap bitmap;
    bitmap.setSize(723, 543);
    view.drawState = dsDrawing;
    RenderRows(bitmap, view, progress);
    view.drawState = dsIdle;

    QLabel window;
    window.setWindowTitle("Fravelo");
    window.setPixmap(QPixmap::fromImage(ToQImage(bitmap)));
    window.show();
    return app.exec();
}
