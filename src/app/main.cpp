/*
 * Any argument selects the command line; without one the desktop viewer opens.
 */
#include "cli.h"
#include "desktop.h"

int main(int argc, char** argv) {
    if (WantsCommandLine(argc, argv)) {
        return RunCommandLine(argc, argv);
    }
    return RunDesktop(argc, argv);
}
