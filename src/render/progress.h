#pragma once
// How a rendering talks to the progress window: a reset at its start and a report before
// every row. The report is also the drawing's message pump.

#include <cstdint>

class ProgressReport {
  public:
    virtual ~ProgressReport() = default;
    // Clears breakRequested and resets the progress display.
    virtual void nulstelling() = 0;
    // Runs all pending window messages, then shows the fraction.
    virtual void updateinfovalue(float fraction) = 0;
    // A drawing of heavy pixels (a deep view's) is waiting for its next row: runs pending window
    // messages without a report, so that a stop or a close is seen within a row.
    virtual void idle() {}
};

// 1 once the user has pressed Cancel, 0 after a reset; the renderer stops when it is set.
extern std::uint8_t breakRequested;
// The fraction last handed to updateinfovalue.
extern float progressFraction;
