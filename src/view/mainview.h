#pragma once
// The main window's logic, apart from the window itself: the progressive refresh and its draw
// states, the fit of the client area to the chosen proportions, the mouse navigation, the
// explorer's history, wheel, keys and locations, and the close that waits for a drawing. The
// window implements MainWindowPort and forwards its events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bitmap.h"
#include "caption.h"
#include "deepzoom.h"
#include "history.h"
#include "layout.h"
#include "navigation.h"
#include "optionfields.h"
#include "progress.h"
#include "viewplace.h"
#include "viewstate.h"
#include "zoom.h"

// What the logic needs of the main window and of the window system around it.
class MainWindowPort {
  public:
    virtual ~MainWindowPort() = default;

    // The progress window, which is also the drawing's per-row message pump.
    virtual ProgressReport& Progress() = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // The picture control shows a copy of the bitmap, stretched to fill it.
    virtual void ShowPicture(const Bitmap& bitmap) = 0;
    // Processes every waiting window message and returns.
    virtual void Pump() = 0;
    // Posts the save message to the main window's own queue.
    virtual void PostSaveMessage() = 0;
    // Closes the main window again once a close has waited for a drawing.
    virtual void CloseWindow() = 0;

    // The selected item of the proportion radio group, or -1 for none.
    virtual int ProportionIndex() = 0;
    // The printable page of the current printer in printer pixels; throws when there is none.
    virtual PixelSize PrinterPageSize() = 0;
    virtual PixelSize ScreenSize() = 0;
    // The free target of the Options window (see FreeTarget); may throw.
    virtual PixelSize FreeTargetSize() = 0;
    virtual PixelSize ClientSize() = 0;
    // Setting the client size may run the resize handler, and with it a nested fit, at once.
    virtual void SetClientHeight(std::int32_t height) = 0;
    virtual void SetClientWidth(std::int32_t width) = 0;
    // Puts the picture control at the top left with the given size, stretching on, and returns
    // the size it took.
    virtual PixelSize PlaceImage(PixelSize size) = 0;
    virtual void Repaint() = 0;

    // The history changed: the window updates its Back, Forward and Home commands. Called before
    // the drawing that shows the change, so they are right while it runs. A window without
    // history commands need not care.
    virtual void HistoryChanged() {}
    // Back, Forward, Home or a location restored this colour shift (none: the colours of
    // start-up); the window shows it where the user edits the shift.
    virtual void ShiftRestored(std::optional<std::int32_t> /*shift*/) {}
    // Shows or hides the progress window around an export's rendering.
    virtual void ShowProgressWindow(bool /*shown*/) {}
    // A location switched deep zoom on; the window shows the switch checked.
    virtual void DeepZoomSwitched(bool /*on*/) {}
    // The view shows these colour settings now (a choice in the Colours menu, Back, Forward,
    // Home, a location); the window shows them checked in its menu.
    virtual void ColoursShown(const ColourSettings& /*colours*/) {}
};

class MainView {
  public:
    explicit MainView(MainWindowPort& port) : port_(port), history_(ViewPlace{}) {}

    ViewState view;
    // The colour shift last applied to the palette; none while the colours are those of start-up.
    std::optional<std::int32_t> appliedShift;

    // Where the view is: region, cap, limit and colours.
    ViewPlace Place() const { return PlaceOf(view, appliedShift); }

    // Sets the view defaults; they are the history's home.
    void FormCreate();
    // The window is about to become visible: fit, then draw. A fit that fails ends it there.
    void FormShow();
    void FormResize() { FitToProportions(); }
    // Sets closing. Returns whether the window may close now; during a drawing the close waits
    // until the drawing has finished, and CloseWindow is then called. With deep zoom on, the
    // drawing is stopped at its next row instead, as StopDrawing does.
    bool FormClose();
    // Esc: the drawing stops at its next row as a Cancel stops an export; the rows drawn so far
    // stay on screen, and no further pass runs. A change of the view after it draws as ever.
    void StopDrawing();
    void Image1MouseDown(MouseButton button, std::int32_t x, std::int32_t y, PixelSize picture);

    void FitToProportions();
    // Draws the view in three passes of growing size, restarting while restarts are requested,
    // and returns when the drawing has ended. A call made while a drawing runs (from its pump)
    // becomes a restart of that drawing: drawings never nest.
    void DrawProgressive();
    // After a change of the view: restart a running drawing, or draw now when idle. A request
    // while a restart or a save is already pending leaves that state as it is.
    void RequestRefresh();
    // The save message has arrived. Returns true when the save may run now; during a drawing it
    // is marked pending and the drawing posts the message again when it stops.
    bool SaveRequest();

    bool drawing() const { return drawing_; }

    // Runs a change of the place and, when anything changed (also when the change throws
    // partway, as the values stored before the fault stay), records the place it left. Returns
    // whether anything changed. Every change of the place goes through here.
    bool ChangePlace(const std::function<void()>& change);

    // The explorer's commands. Each is one history entry and, when it changed the place,
    // refreshes by the refresh request rule, so it works during a drawing as a click does.
    // Wheel angle deltas are summed into notches; a fault goes to the caller, as for a click.
    void Wheel(int angleDelta, std::int32_t x, std::int32_t y, PixelSize picture);
    void Key(ViewKey key);
    // A location opened or pasted: shows the place, bit for bit, colours included.
    void GoTo(const ViewPlace& place);
    // The same for a location from outside (clipboard, file, picture): a deep place switches
    // deep zoom on first, so that it is drawn deep and keeps its digits.
    void GoToLocation(const ViewPlace& place, const DeepZoom& deep);
    // Navigate > Zoom to Minibrot: the view moves to the minibrot of lowest period in it
    // (minibrot.h), one history entry, and is drawn. A new view that needs more than extended
    // precision switches deep zoom on first, as a deep location does. The search runs as a
    // drawing does (a click, a save or a close meanwhile waits for it, a click then wins over
    // its result), and the progress window shows once it has taken searchProgressDelay seconds;
    // its Cancel or Esc stops it with nothing changed. Throws std::runtime_error, the view
    // unchanged, when there is no minibrot in the view or it is too small to show.
    void ZoomToMinibrot(const DeepZoom& deep);
    double searchProgressDelay = 0.25;
    // The start-up view.
    void Home() { GoTo(history_.HomePlace()); }
    void Back();
    void Forward();

    // The texts the Options window shows for the view (FormatOptionFields, with deep zoom as
    // it is switched).
    OptionFields OptionTexts() const { return FormatOptionFields(view, deep_ != nullptr); }
    // The Colours menu: the place shown takes these colour settings and is redrawn. A change is
    // one history entry, as a change of the colour shift in Options is, so Back returns to the
    // colours before it; settings equal to those shown change nothing.
    void SetColours(const ColourSettings& colours);
    // The gradient window was accepted: the gradient, the steps per cycle and the offset, and the
    // smooth colouring, which is what draws with a gradient. One history entry, as SetColours.
    void ChooseGradient(const Gradient& gradient, double cycle, double offset);
    // The colours a picture of the view is drawn with: the place's, with one sample a pixel
    // unless sampled.
    ColourSettings DrawnColours(bool sampled) const;

    // The Options window was accepted with these texts: one history entry when the place changed.
    // A read that throws ends it as ReadOptionFields says. The caller then refreshes.
    void AcceptOptions(const OptionFields& fields);

    // Deep zoom on (the window's implementation) or off (nullptr). While it is off the view never
    // holds an exact centre and everything behaves as without deep zoom. Switching redraws when
    // the view is deep, since its picture changes. Switching off in a deep view rounds its centre,
    // one history entry; switching on again before any other change returns to the exact view.
    void SetDeepZoom(const DeepZoom* deep);
    bool deepZoom() const { return deep_ != nullptr; }
    // Renders the view into the bitmap as the drawing's last pass does (the deep renderer for a
    // deep view while deep zoom is on), for an export of the current view.
    void Render(Bitmap& bitmap, ProgressReport& progress) const { render(bitmap, progress, true); }
    // The Save Bitmap dialog was accepted with these texts: sizes the picture, renders the view
    // into it with the progress window shown, and saves it in the format its name asks for. A
    // Cancel keeps the rows drawn so far; the others stay white. A name ending in ".exr" saves
    // the raw data instead (rawexport.h, or the deep renderer's for a deep view), and a Cancel
    // then writes nothing. Returns
    // false, with no file written, for a size that cannot be had, also when memory runs out on the
    // way; the window then says so. Any other failure leaves the drawing idle and the progress
    // window hidden.
    bool ExportPicture(const std::string& widthText, const std::string& heightText,
                       const std::string& path, std::uint64_t availableMemory);

    bool CanGoBack() const { return history_.CanGoBack(); }
    bool CanGoForward() const { return history_.CanGoForward(); }
    bool AtHome() const { return SamePlace(Place(), history_.HomePlace()); }
    const ViewHistory& history() const { return history_; }

  private:
    // sampled: with the samples per pixel of the colour settings (the last pass and exports).
    void render(Bitmap& bitmap, ProgressReport& progress, bool sampled) const;
    void drawPasses();
    void endDrawing();
    // Stores the place into the view and its colours into the active palette.
    void applyPlace(const ViewPlace& place);
    // Back or Forward arrived at place.
    void restore(const ViewPlace& place);
    // The exact centre after a change: kept in line by deep zoom, or dropped while it is off.
    void settle();

    MainWindowPort& port_;
    const DeepZoom* deep_ = nullptr;
    ViewHistory history_;
    WheelNotches wheel_;
    bool drawing_ = false;
    bool stopping_ = false;
    // The exact place that switching deep zoom off left, and the place it rounded it to.
    std::optional<ViewPlace> beforeSwitchOff_;
    std::optional<ViewPlace> afterSwitchOff_;
    bool closeWaiting_ = false;
    int fitDepth_ = 0;
};
