#pragma once
// What the deep bench and the accuracy measure share: a silent progress window, the view
// state of a bench view, and timing.

#include <chrono>
#include <cstdint>

#include "bigfloat.h"
#include "deeprender.h"
#include "views.h"

class QuietProgress : public ProgressReport {
  public:
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float fraction) override { progressFraction = fraction; }
};

inline ViewState StateOf(const DeepBenchView& v, std::int32_t cap) {
    ViewState s;
    s.FormCreate();
    s.widthX = v.widthX;
    s.heightY = v.widthX * 9 / 16;
    s.maxIterations = cap;
    s.drawState = dsDrawing;
    return s;
}

inline DeepCentre CentreOf(const DeepBenchView& v, ViewState& state, std::int32_t width,
                           std::int32_t height) {
    // Read generously, then rounded to what the view needs, as the viewer keeps it.
    DeepCentre c{BigFloat::FromText(v.centreX, 1024), BigFloat::FromText(v.centreY, 1024)};
    const long bits = c.precisionFor(state.widthX, state.heightY, width, height);
    c.x.setPrecision(bits);
    c.y.setPrecision(bits);
    state.centrumX = c.x.toExtended();
    state.centrumY = c.y.toExtended();
    return c;
}

// How many pixels two pictures of one size differ in.
inline std::int64_t Differing(const Bitmap& a, const Bitmap& b) {
    std::int64_t n = 0;
    for (std::int32_t r = 0; r < a.height(); ++r) {
        for (std::int32_t c = 0; c < a.width(); ++c) {
            n += a.pixel(c, r) != b.pixel(c, r);
        }
    }
    return n;
}

using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
