#pragma once
// File > Export Zoom Video... in the main window: the dialog, then the video of the view (cli's
// ExportZoomVideo) with the progress window naming the frame that runs and showing the whole
// video's progress. Cancel leaves no file.

#include "mainview.h"

class TZoomVideoDialog;

// Asks for the video's file, frames, fps and start width, and exports it; the picture of a
// frame is the window's picture size made even. Throws, with the reason as its text, when the
// video cannot be made (no ffmpeg, a bad field, a file that cannot be written); a Cancel in the
// dialog or the progress window is no failure.
void RunZoomVideoExport(TZoomVideoDialog& dialog, const MainView& logic);
