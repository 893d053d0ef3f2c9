#pragma once
// A view being drawn: the defaults with the given region, cap and limit.

#include "viewstate.h"

inline ViewState DrawingView(Extended cx, Extended cy, Extended w, Extended h, std::int32_t cap,
                             Extended limit = 1e20L) {
    ViewState view;
    view.FormCreate();
    view.centrumX = cx;
    view.centrumY = cy;
    view.widthX = w;
    view.heightY = h;
    view.maxIterations = cap;
    view.limit = limit;
    view.drawState = dsDrawing;
    return view;
}
