#pragma once
// Starting the desktop viewer.

// Creates the five windows once, all hidden, in the order main window, Options window, Save
// Bitmap dialog, progress window, Info dialog, and destroys them again.
class DesktopWindows {
  public:
    DesktopWindows();
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;
};

// Starts the viewer and runs it until its main window is closed; returns the exit code.
int RunDesktop(int argc, char** argv);
