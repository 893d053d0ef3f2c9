#pragma once
// The picture the renderer makes of a view, to compare a written file against, pixel by pixel.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bmp_reader.h"
#include "palette.h"
#include "quiet_progress.h"
#include "render.h"

// The default view changed by `change`, rendered with the palette shifted by `shift` (0: none).
inline Bitmap ReferencePicture(int width, int height,
                               const std::function<void(ViewState&)>& change = {}, int shift = 0) {
    QuietProgress quiet;
    BuildPalettes();
    if (shift != 0) {
        ApplyColourShift(shift);
    }
    ViewState view;
    view.FormCreate();
    if (change) {
        change(view);
    }
    view.drawState = dsDrawing;
    Bitmap b;
    b.setSize(width, height);
    RenderRows(b, view, quiet);
    return b;
}

// Whether the BMP file holds exactly this picture; says where it differs.
inline ::testing::AssertionResult FileHoldsPicture(const std::string& file,
                                                   const Bitmap& expected) {
    const auto written = ReadBmp(file);
    if (!written) {
        return ::testing::AssertionFailure() << file << " is no readable BMP file";
    }
    if (written->width != expected.width() || written->height != expected.height()) {
        return ::testing::AssertionFailure()
               << "size " << written->width << " x " << written->height;
    }
    for (int row = 0; row < expected.height(); ++row) {
        for (int column = 0; column < expected.width(); ++column) {
            if (written->at(column, row) != expected.pixel(column, row)) {
                return ::testing::AssertionFailure() << "pixel " << column << "," << row;
            }
        }
    }
    return ::testing::AssertionSuccess();
}
