#pragma once
// A progress report for tests that draw: shows nothing, and clears the stop request when the
// renderer resets it, as the window's does.

#include "progress.h"

class QuietProgress : public ProgressReport {
  public:
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float) override {}
};
