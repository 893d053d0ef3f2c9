// GoogleTest main for the application's windows: the real application object and start-up, and
// an error report that fails the running test instead of waiting for a click.
#include <gtest/gtest.h>

#include <clocale>

#include "app_test.h"
#include "fraveloapplication.h"

std::string environmentDecimalPoint;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    FraveloApplication app(argc, argv);
    environmentDecimalPoint = std::localeconv()->decimal_point;
    PrepareDesktopProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
