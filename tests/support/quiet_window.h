#pragma once
// A main window without a window, enough to drive the view's logic: a picture of one fixed
// size, a scripted progress window, and a record of what the view told the window.

#include <string>
#include <vector>

#include "mainview.h"
#include "scripted_progress.h"

class QuietWindow : public MainWindowPort {
  public:
    explicit QuietWindow(PixelSize picture) : picture_(picture) {}

    ProgressReport& Progress() override { return progress; }
    void SetCaption(const std::string& text) override { caption = text; }
    void ShowPicture(const Bitmap&) override {}
    void Pump() override {}
    void PostSaveMessage() override {}
    void CloseWindow() override { closed = true; }
    int ProportionIndex() override { return kFreeProportions; }
    PixelSize PrinterPageSize() override { return picture_; }
    PixelSize ScreenSize() override { return picture_; }
    PixelSize FreeTargetSize() override { return picture_; }
    PixelSize ClientSize() override { return picture_; }
    void SetClientHeight(std::int32_t) override {}
    void SetClientWidth(std::int32_t) override {}
    PixelSize PlaceImage(PixelSize size) override { return size; }
    void Repaint() override {}
    void ShowProgressWindow(bool shown) override { progressWindow.push_back(shown); }
    void DeepZoomSwitched(bool on) override { switched.push_back(on); }

    ScriptedProgress progress;
    std::string caption;
    std::vector<bool> progressWindow;
    std::vector<bool> switched;
    bool closed = false;

  private:
    PixelSize picture_;
};
