#pragma once
// Shared by the window tests: the decimal point of the user's locale as the application object
// applied it, before the start-up fixed it.

#include <string>

extern std::string environmentDecimalPoint;

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "desktop.h"
#include "form1.h"
#include "fraveloapplication.h"
#include "userprompt.h"

// The five windows of a fresh start, and a record of the general error report. A screen of
// twice the design size keeps the main window's client area at 723 x 543. A test may install
// its own prompt for the formula engine; the desktop's comes back afterwards.
class DesktopTest : public ::testing::Test {
  protected:
    DesktopTest() {
        FraveloApplication::SetReporter(
            [this](const QString& text) { reports.push_back(text.toStdString()); });
        windows = std::make_unique<DesktopWindows>();
        Form1->screenSize = [] { return PixelSize{1446, 1086}; };
    }
    ~DesktopTest() override {
        windows.reset();
        FraveloApplication::SetReporter(nullptr);
        SetUserPrompt(&desktopPrompt);
    }
    void TearDown() override { EXPECT_TRUE(reports.empty()) << "unexpected: " << reports[0]; }

    UserPrompt& desktopPrompt = CurrentUserPrompt();
    std::unique_ptr<DesktopWindows> windows;
    std::vector<std::string> reports;
};
