#include "mainview.h"

#include <chrono>
#include <new>
#include <stdexcept>

#include "caption.h"
#include "deeprender.h"
#include "deepzoomer.h"
#include "export.h"
#include "exrfile.h"
#include "imagefile.h"
#include "minibrot.h"
#include "palette.h"
#include "rawexport.h"
#include "render.h"

namespace {

// Resize events that the fit itself causes run nested fits; they settle within a step or two.
// Past this depth a window system that keeps granting other sizes than asked for is given up
// on. Each fit sets two sizes, so the nested runs form a tree: the limit is kept small.
constexpr int kMaxFitDepth = 4;

}  // namespace

void MainView::FormCreate() {
    view.FormCreate();
    history_ = ViewHistory(Place());
    port_.ColoursShown(view.colours);
}

void MainView::FormShow() {
    FitToProportions();
    DrawProgressive();
}

bool MainView::FormClose() {
    view.closing = 1;
    if (drawing_) {
        closeWaiting_ = true;
        // A deep drawing can take minutes: it stops at the next row instead of finishing.
        if (deep_ != nullptr) {
            StopDrawing();
        }
        return false;
    }
    return true;
}

void MainView::StopDrawing() {
    if (drawing_ && (view.drawState == dsDrawing || view.drawState == dsRestart)) {
        stopping_ = true;
        breakRequested = 1;
    }
}

void MainView::Image1MouseDown(MouseButton button, std::int32_t x, std::int32_t y,
                               PixelSize picture) {
    ChangePlace([&] {
        if (deep_ != nullptr) {
            deep_->Navigate(view, button, x, y, picture);
        } else {
            Navigate(view, button, x, y, picture);
        }
    });
    RequestRefresh();
}

bool MainView::ChangePlace(const std::function<void()>& change) {
    const ViewPlace left = Place();
    auto recordIfMoved = [&] {
        if (SamePlace(left, Place())) {
            return false;
        }
        history_.Record(left);
        port_.HistoryChanged();
        return true;
    };
    try {
        change();
    } catch (...) {
        settle();
        recordIfMoved();
        throw;
    }
    settle();
    return recordIfMoved();
}

void MainView::Wheel(int angleDelta, std::int32_t x, std::int32_t y, PixelSize picture) {
    const int notches = wheel_.Add(angleDelta);
    if (notches != 0 && ChangePlace([&] {
            if (deep_ != nullptr) {
                deep_->WheelZoom(view, notches, x, y, picture);
            } else {
                WheelZoom(view, notches, x, y, picture);
            }
        })) {
        RequestRefresh();
    }
}

void MainView::Key(ViewKey key) {
    if (ChangePlace(
            [&] { deep_ != nullptr ? deep_->KeyNavigate(view, key) : KeyNavigate(view, key); })) {
        RequestRefresh();
    }
}

void MainView::SetColours(const ColourSettings& colours) {
    const bool changed = ChangePlace([&] { view.colours = colours; });
    port_.ColoursShown(view.colours);
    if (changed) {
        RequestRefresh();
    }
}

void MainView::ChooseGradient(const Gradient& gradient, double cycle, double offset) {
    ColourSettings colours = view.colours;
    colours.colouring = Colouring::Smooth;
    colours.gradient = gradient;
    colours.cycle = cycle;
    colours.offset = offset;
    SetColours(colours);
}

ColourSettings MainView::DrawnColours(bool sampled) const {
    ColourSettings colours = view.colours;
    if (!sampled) {
        colours.samples = 1;
    }
    return colours;
}

void MainView::AcceptOptions(const OptionFields& fields) {
    ChangePlace([&] { appliedShift = ReadOptionFields(view, fields, deep_ != nullptr); });
}

void MainView::SetDeepZoom(const DeepZoom* deep) {
    if (deep == deep_) {
        return;
    }
    const DeepZoom* const judge = deep != nullptr ? deep : deep_;
    const bool wasDeep = judge->IsDeep(view);
    if (deep == nullptr) {
        // Switching off rounds a deep view's centre: that is a change of place, which Back
        // undoes, and switching on again right away returns to the exact view.
        const ViewPlace exact = Place();
        ChangePlace([&] { deep_ = nullptr; });
        if (!SamePlace(exact, Place())) {
            beforeSwitchOff_ = exact;
            afterSwitchOff_ = Place();
        }
    } else {
        deep_ = deep;
        if (beforeSwitchOff_ && SamePlace(*afterSwitchOff_, Place())) {
            ChangePlace([&] { applyPlace(*beforeSwitchOff_); });
        } else {
            settle();
        }
        beforeSwitchOff_.reset();
        afterSwitchOff_.reset();
    }
    if (wasDeep || judge->IsDeep(view)) {
        RequestRefresh();
    }
}

void MainView::GoToLocation(const ViewPlace& place, const DeepZoom& deep) {
    ViewState there = view;
    MovePlaceInto(place, there);
    const bool deepPlace =
        !place.exactCentreX.empty() || !place.exactCentreY.empty() || IsDeepView(there);
    if (deepPlace && deep_ == nullptr) {
        // Switched on without a drawing of its own: the place's drawing follows.
        deep_ = &deep;
        beforeSwitchOff_.reset();
        afterSwitchOff_.reset();
        port_.DeepZoomSwitched(true);
    }
    GoTo(place);
}

void MainView::ZoomToMinibrot(const DeepZoom& deep) {
    const ViewPlace start = Place();
    // Inside a drawing's pump the search is part of that drawing; otherwise it is one itself,
    // so that what the user does meanwhile waits as it does for a drawing.
    const bool own = !drawing_;
    const std::uint8_t breakBefore = breakRequested;
    if (own) {
        drawing_ = true;
        stopping_ = false;
        view.drawState = dsDrawing;
    }
    breakRequested = 0;
    bool shown = false;
    const auto begun = std::chrono::steady_clock::now();
    ProgressReport& progress = port_.Progress();
    const ViewState searched = view;
    ViewMinibrot found;
    try {
        found = FindViewMinibrot(searched, [&](float fraction) {
            if (!shown &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() >=
                    searchProgressDelay) {
                shown = true;
                port_.ShowProgressWindow(true);
                progress.nulstelling();
            }
            if (shown) {
                progress.updateinfovalue(fraction);
            }
            return breakRequested == 0 && view.closing == 0 && SamePlace(start, Place());
        });
    } catch (...) {
        breakRequested = own ? 0 : breakBefore;
        if (shown) {
            port_.ShowProgressWindow(false);
        }
        if (own) {
            view.drawState = dsIdle;
            endDrawing();
        }
        throw;
    }
    if (shown) {
        port_.ShowProgressWindow(false);
    }
    const bool stopped = breakRequested != 0;
    breakRequested = own ? 0 : std::uint8_t(breakBefore | (stopping_ ? 1 : 0));
    if (own) {
        const TDrawState state = view.drawState;
        view.drawState = dsIdle;
        drawing_ = false;
        if (state == dsSavePending) {
            port_.PostSaveMessage();
        }
        if (closeWaiting_) {
            endDrawing();
            return;
        }
        if (!SamePlace(start, Place())) {
            // The user moved on during the search: that view is drawn, not the minibrot.
            RequestRefresh();
            return;
        }
    }
    if (stopped || view.closing != 0 || !SamePlace(start, Place()) ||
        found.status == NucleusStatus::Cancelled) {
        return;
    }
    if (found.status != NucleusStatus::Found) {
        throw std::runtime_error(NoMinibrotText(searched));
    }
    ViewState target = view;
    MoveToMinibrot(target, found);
    if (deep_ == nullptr && deep.IsDeep(target)) {
        deep_ = &deep;
        beforeSwitchOff_.reset();
        afterSwitchOff_.reset();
        port_.DeepZoomSwitched(true);
    }
    if (ChangePlace([&] { view = std::move(target); })) {
        RequestRefresh();
    }
}

void MainView::render(Bitmap& bitmap, ProgressReport& progress, bool sampled) const {
    const ColourSettings colours = DrawnColours(sampled);
    if (deep_ != nullptr) {
        deep_->Render(bitmap, view, colours, progress);
    } else if (colours.plainBands()) {
        RenderRows(bitmap, view, colours, progress,
                   PixelWindow{bitmap.width(), bitmap.height(), 0, 0});
    } else {
        RenderColouredRows(bitmap, view, colours, progress);
    }
}

bool MainView::ExportPicture(const std::string& widthText, const std::string& heightText,
                             const std::string& path, std::uint64_t availableMemory) {
    const bool raw = IsExrName(path);
    Bitmap bitmap;
    if (!SizeExportBitmap(bitmap, widthText, heightText,
                          raw ? RawExportMemory(availableMemory) : availableMemory,
                          ImageFormatFor(path))) {
        return false;
    }
    // Back to idle as soon as the rendering ends, so that the drawing after the export starts
    // from a clean state whatever happens next. The check before the export leaves room, but
    // the system may still run short: that is answered as a refused size.
    auto endRendering = [this] {
        view.drawState = dsIdle;
        port_.ShowProgressWindow(false);
    };
    RawPicture values;
    try {
        port_.ShowProgressWindow(true);
        view.drawState = dsDrawing;
        if (raw) {
            if (deep_ != nullptr) {
                deep_->Render(bitmap, view, view.colours, port_.Progress(), &values);
            } else {
                values = RenderRawPicture(bitmap, view, port_.Progress());
            }
        } else {
            Render(bitmap, port_.Progress());
        }
    } catch (const std::bad_alloc&) {
        endRendering();
        return false;
    } catch (...) {
        endRendering();
        throw;
    }
    endRendering();
    // The place as drawn, so that a picture's location carries the colours it shows.
    ViewPlace place = Place();
    place.colours = DrawnColours(true);
    try {
        if (raw) {
            // Values of rows never drawn would read as points of the set.
            if (breakRequested == 0) {
                SaveRawPicture(values, path, place);
            }
        } else {
            SaveImageFile(bitmap, path, place);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void MainView::settle() {
    if (deep_ != nullptr) {
        deep_->Settle(view);
    } else {
        view.exactCentreX.clear();
        view.exactCentreY.clear();
        DropExactExtents(view);
    }
}

void MainView::GoTo(const ViewPlace& place) {
    if (ChangePlace([&] { applyPlace(place); })) {
        port_.ShiftRestored(appliedShift);
        RequestRefresh();
    }
}

void MainView::Back() {
    if (const auto place = history_.Back(Place())) {
        restore(*place);
    }
}

void MainView::Forward() {
    if (const auto place = history_.Forward(Place())) {
        restore(*place);
    }
}

void MainView::restore(const ViewPlace& place) {
    applyPlace(place);
    port_.HistoryChanged();
    port_.ShiftRestored(appliedShift);
    RequestRefresh();
}

void MainView::applyPlace(const ViewPlace& place) {
    MovePlaceInto(place, view);
    // An exact centre met while deep zoom is off shows as its nearest extended values; an entry
    // recorded while it was off gains one when it is deep.
    settle();
    port_.ColoursShown(view.colours);
    if (place.shift) {
        ApplyColourShift(*place.shift);
    } else {
        ResetColourShift();
    }
    appliedShift = place.shift;
}

void MainView::FitToProportions() {
    if (view.closing == 1) {
        return;
    }
    PixelSize target;
    switch (port_.ProportionIndex()) {
        case kPrinterProportions:
            target = PrinterTarget(port_.PrinterPageSize());
            break;
        case kScreenProportions:
            target = port_.ScreenSize();
            break;
        case kFreeProportions:
            target = port_.FreeTargetSize();
            break;
        default:
            target = kNoProportionTarget;
            break;
    }
    if (fitDepth_ < kMaxFitDepth) {
        const PixelSize fit = FitClientSize(target, port_.ClientSize());
        struct Nesting {
            int& depth;
            explicit Nesting(int& d) : depth(++d) {}
            ~Nesting() { --depth; }
        } nesting(fitDepth_);
        port_.SetClientHeight(fit.height);
        port_.SetClientWidth(fit.width);
    }
    SetPassSizes(view, port_.PlaceImage(port_.ClientSize()));
    if (view.drawState == dsIdle) {
        port_.Repaint();
    }
}

void MainView::DrawProgressive() {
    if (drawing_) {
        RequestRefresh();
        return;
    }
    drawing_ = true;
    try {
        drawPasses();
    } catch (...) {
        // A failed pass must not leave the window believing a drawing still runs, which would
        // block every later drawing and save.
        if (view.drawState == dsSavePending) {
            port_.PostSaveMessage();
        }
        view.drawState = dsIdle;
        endDrawing();
        throw;
    }
    endDrawing();
}

void MainView::drawPasses() {
    Bitmap bitmap;
    stopping_ = false;
    for (;;) {
        port_.SetCaption(deep_ != nullptr ? deep_->Caption(view) : RegionCaption(view));
        view.drawState = dsDrawing;
        bool restart = false;
        for (int pass = 0; pass < 3 && !restart; ++pass) {
            // Read at every pass, so a resize during a drawing takes effect with the next pass.
            const PixelSize size = pass == 0   ? PixelSize{view.fifthWidth, view.fifthHeight}
                                   : pass == 1 ? PixelSize{view.thirdWidth, view.thirdHeight}
                                               : PixelSize{view.fullWidth, view.fullHeight};
            bitmap.setSize(size.width, size.height);
            // Only the full-size pass takes several samples a pixel: the quick ones are there
            // to show something soon.
            render(bitmap, port_.Progress(), pass == 2);
            port_.ShowPicture(bitmap);
            port_.Pump();
            if (view.drawState == dsSavePending || stopping_) {
                break;
            }
            restart = view.drawState == dsRestart;
        }
        if (!restart) {
            break;
        }
    }
    if (view.drawState == dsSavePending) {
        port_.PostSaveMessage();
    }
    view.drawState = dsIdle;
}

void MainView::endDrawing() {
    drawing_ = false;
    if (closeWaiting_) {
        closeWaiting_ = false;
        port_.CloseWindow();
    }
}

void MainView::RequestRefresh() {
    // A change after a stop is drawn: the stop was for the drawing the user saw.
    stopping_ = false;
    if (view.drawState == dsIdle && !drawing_) {
        DrawProgressive();
    } else if (view.drawState == dsDrawing) {
        view.drawState = dsRestart;
    }
}

bool MainView::SaveRequest() {
    if (view.drawState != dsIdle) {
        view.drawState = dsSavePending;
        return false;
    }
    return true;
}
