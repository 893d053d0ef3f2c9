/*
 * Creates the desktop's five windows behind global pointers, shows the first and runs the event
 * loop. The windows are declared after the application object, so they are destroyed before it.
 */
#include "desktop.h"

#include "breakunit.h"
#include "form1.h"
#include "fraveloapplication.h"
#include "info.h"
#include "options.h"
#include "savebitmap.h"

DesktopWindows::DesktopWindows() {
    Form1 = new TForm1;
    Form2 = new TForm2;
    Form3 = new TForm3;
    breakform = new Tbreakform;
    Form4 = new TForm4;
}

// Deletes in reverse order of creation and clears each global, leaving none dangling.
DesktopWindows::~DesktopWindows() {
    delete Form4;
    Form4 = nullptr;
    delete breakform;
    breakform = nullptr;
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

int RunDesktop(int argc, char** argv) {
    FraveloApplication application(argc, argv);
    PrepareDesktopProcess();
    DesktopWindows windows;
    // The show handler fits the layout and draws the first picture before the window appears.
    Form1->show();
    return application.exec();
}
