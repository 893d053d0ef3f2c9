#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "colouring.h"
#include "escape.h"
#include "export.h"
#include "exrfile.h"
#include "gradient.h"
#include "location.h"
#include "mainview.h"
#include "newparserdata.h"
#include "palette.h"
#include "rawexport.h"
#include "render.h"
#include "scripted_progress.h"
#include "temp_dir.h"

namespace {

// A main window without a window: records what the logic asks of it, and runs scripted
// actions inside its pumps. Setting the client size runs the resize handler at once, as the
// window system does.
class FakeWindow : public MainWindowPort {
  public:
    ProgressReport& Progress() override { return progress; }
    void SetCaption(const std::string& caption) override {
        captions.push_back(caption);
        log.push_back("caption");
    }
    void ShowPicture(const Bitmap& bitmap) override {
        if (failShow) {
            throw std::runtime_error("cannot show");
        }
        shown.push_back(bitmap);
        log.push_back("show " + std::to_string(bitmap.width()) + "x" +
                      std::to_string(bitmap.height()));
    }
    void Pump() override {
        log.push_back("pump");
        if (auto it = atPump.find(pumps++); it != atPump.end()) {
            it->second();
        }
    }
    void PostSaveMessage() override { log.push_back("post"); }
    void CloseWindow() override { log.push_back("close"); }

    int ProportionIndex() override { return proportion; }
    PixelSize PrinterPageSize() override {
        if (!printer) {
            throw std::runtime_error("no printer");
        }
        return *printer;
    }
    PixelSize ScreenSize() override { return screen; }
    PixelSize FreeTargetSize() override { return free; }
    PixelSize ClientSize() override { return client; }
    void SetClientHeight(std::int32_t height) override {
        sets.push_back("h" + std::to_string(height));
        resizeTo({client.width, height});
    }
    void SetClientWidth(std::int32_t width) override {
        sets.push_back("w" + std::to_string(width));
        resizeTo({width, client.height});
    }
    PixelSize PlaceImage(PixelSize size) override { return image = size; }
    void Repaint() override { log.push_back("repaint"); }
    // Kept apart from the log, which the drawing tests compare whole.
    void HistoryChanged() override { historyChanges.push_back(logic->drawing()); }
    void ShiftRestored(std::optional<std::int32_t> shift) override {
        restoredShifts.push_back(shift);
    }
    void ShowProgressWindow(bool shown) override {
        progressWindow.push_back(shown ? "shown" : "hidden");
    }
    void ColoursShown(const ColourSettings& colours) override { coloursShown.push_back(colours); }

    // A resize by the user or by the program: the resize handler runs at once.
    void resizeTo(PixelSize size) {
        const PixelSize granted = grant ? grant(size) : size;
        if (granted == client) {
            return;
        }
        client = granted;
        logic->FormResize();
    }

    MainView* logic = nullptr;
    ScriptedProgress progress;
    std::vector<std::string> log, captions, sets;
    std::vector<Bitmap> shown;
    std::map<int, std::function<void()>> atPump;
    int pumps = 0;
    bool failShow = false;
    std::vector<bool> historyChanges;  // whether a drawing ran at each call
    std::vector<std::optional<std::int32_t>> restoredShifts;
    std::vector<std::string> progressWindow;
    std::vector<ColourSettings> coloursShown;

    int proportion = kScreenProportions;
    std::optional<PixelSize> printer;
    PixelSize screen{1446, 1086};
    PixelSize free{1280, 1024};
    PixelSize client{723, 543};
    PixelSize image;
    std::function<PixelSize(PixelSize)> grant;
};

class MainViewTest : public ::testing::Test {
  protected:
    MainViewTest() : logic(window) {
        window.logic = &logic;
        BuildPalettes();
        breakRequested = 0;
        logic.FormCreate();
    }

    // A small window keeps the drawings quick: passes of 12 x 9, 20 x 15 and 60 x 45.
    void Small() {
        window.screen = {60, 45};
        window.client = {60, 45};
        logic.FitToProportions();
        window.log.clear();
    }

    // The picture of the view as it stands, pixel by pixel.
    Colour Expected(const ViewState& view, int column, int row, int w, int h) const {
        const PlaneMapping map = PlaneMapping::For(view, w, h);
        return activePalette[EscapeIndex(map.x(column), map.y(row), view.maxIterations,
                                         view.limit)];
    }

    void Click(MouseButton button, int x, int y) {
        logic.Image1MouseDown(button, x, y, {logic.view.fullWidth, logic.view.fullHeight});
    }

    using Log = std::vector<std::string>;

    FakeWindow window;
    MainView logic;
};

const char* const kDefaultCaption =
    "centrum is (-0.300000000 , 0.000000000i)   size is (4.00E+0000  ,  3.00E+0000i)";

}  // namespace

TEST_F(MainViewTest, ProgramStartFitsThenDrawsThreePassesOnce) {
    logic.FormShow();
    EXPECT_EQ(window.captions, (Log{kDefaultCaption}));
    EXPECT_EQ(window.log, (Log{"repaint", "caption", "show 144x108", "pump", "show 241x181", "pump",
                               "show 723x543", "pump"}));
    EXPECT_EQ(logic.view.drawState, dsIdle);
    EXPECT_FALSE(logic.drawing());
    // The client size is set even when it does not change, the height first.
    EXPECT_EQ(window.sets, (Log{"h543", "w723"}));
    const Bitmap& full = window.shown.back();
    for (int r = 0; r < 543; r += 97) {
        for (int c = 0; c < 723; c += 89) {
            ASSERT_EQ(full.pixel(c, r), Expected(logic.view, c, r, 723, 543)) << c << "," << r;
        }
    }
}

TEST_F(MainViewTest, ClickDuringTheSecondPassStopsShowsThePartAndRestarts) {
    Small();
    const ViewState before = logic.view;
    // Reports 0-8 belong to the first pass (9 rows); report 12 is row 3 of the second.
    window.progress.atReport[12] = [&] {
        EXPECT_EQ(logic.view.drawState, dsDrawing);
        Click(MouseButton::Left, 0, 0);
        EXPECT_EQ(logic.view.drawState, dsRestart);
    };
    logic.DrawProgressive();

    EXPECT_EQ(window.log, (Log{"caption", "show 12x9", "pump", "show 20x15", "pump", "caption",
                               "show 12x9", "pump", "show 20x15", "pump", "show 60x45", "pump"}));
    ASSERT_EQ(window.captions.size(), 2u);
    EXPECT_EQ(window.captions[1], RegionCaption(logic.view));
    EXPECT_NE(window.captions[1], window.captions[0]);
    // The cut pass: rows 0-2 drawn from the old view, row 3 not reached (its columns beyond the
    // first pass's width are still white).
    const Bitmap& cut = window.shown[1];
    for (int c = 0; c < 20; ++c) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(cut.pixel(c, r), Expected(before, c, r, 20, 15));
        }
        if (c >= 12) {
            EXPECT_EQ(cut.pixel(c, 3), kWhite);
        }
    }
    EXPECT_EQ(window.shown.back().pixel(59, 44), Expected(logic.view, 59, 44, 60, 45));
    EXPECT_EQ(logic.view.drawState, dsIdle);
}

TEST_F(MainViewTest, ClickInThePumpAfterTheThirdPassRestartsInsteadOfEnding) {
    Small();
    window.atPump[2] = [&] { Click(MouseButton::Right, 30, 22); };
    logic.DrawProgressive();
    EXPECT_EQ(window.log,
              (Log{"caption", "show 12x9", "pump", "show 20x15", "pump", "show 60x45", "pump",
                   "caption", "show 12x9", "pump", "show 20x15", "pump", "show 60x45", "pump"}));
    EXPECT_EQ(logic.view.widthX, 8);
}

TEST_F(MainViewTest, SaveRequestDuringTheFirstPassEndsTheDrawingAndPostsTheMessage) {
    Small();
    window.progress.atReport[2] = [&] { EXPECT_FALSE(logic.SaveRequest()); };
    logic.DrawProgressive();
    EXPECT_EQ(window.log, (Log{"caption", "show 12x9", "pump", "post"}));
    EXPECT_EQ(window.progress.fractions.size(), 3u) << "stopped before row 2";
    EXPECT_EQ(logic.view.drawState, dsIdle);
    EXPECT_TRUE(logic.SaveRequest()) << "the posted message now runs the save";
}

TEST_F(MainViewTest, ClickThenSaveInOnePumpSavesTheClickedView) {
    Small();
    window.progress.atReport[12] = [&] {
        Click(MouseButton::Left, 0, 0);
        EXPECT_FALSE(logic.SaveRequest());
        // Further requests change nothing: no nested drawing, no lost save.
        Click(MouseButton::Middle, 30, 22);
        EXPECT_EQ(logic.view.drawState, dsSavePending);
    };
    logic.DrawProgressive();
    EXPECT_EQ(window.log, (Log{"caption", "show 12x9", "pump", "show 20x15", "pump", "post"}));
    EXPECT_EQ(logic.view.widthX, 2) << "the click's view is what the save renders";
    EXPECT_EQ(logic.view.drawState, dsIdle);
}

TEST_F(MainViewTest, RequestDuringAPendingRestartKeepsIt) {
    Small();
    window.progress.atReport[2] = [&] {
        Click(MouseButton::Left, 30, 22);
        Click(MouseButton::Left, 30, 22);
        EXPECT_EQ(logic.view.drawState, dsRestart);
        logic.DrawProgressive();  // a nested call, as a showing during the pump would make
        EXPECT_EQ(logic.view.drawState, dsRestart);
    };
    logic.DrawProgressive();
    EXPECT_EQ(window.captions.size(), 2u);
    EXPECT_EQ(logic.view.widthX, 1);
    EXPECT_EQ(window.log.back(), "pump");
}

TEST_F(MainViewTest, ResizeDuringTheFirstPassTakesEffectAtTheNextPassWithoutRepaint) {
    window.screen = {4000, 3000};
    window.client = {400, 300};
    logic.FitToProportions();
    window.log.clear();
    window.progress.atReport[3] = [&] { window.resizeTo({80, 60}); };
    logic.DrawProgressive();
    EXPECT_EQ(window.log,
              (Log{"caption", "show 80x60", "pump", "show 26x20", "pump", "show 80x60", "pump"}));
    EXPECT_EQ(window.image, (PixelSize{80, 60}));
    // Idle again: a resize repaints and draws nothing.
    window.log.clear();
    window.resizeTo({40, 30});
    EXPECT_EQ(window.log, (Log{"repaint"}));
}

TEST_F(MainViewTest, ThreePixelWideClientHasAnEmptyFirstPass) {
    window.screen = {3, 40};
    window.client = {3, 40};
    logic.FormShow();
    EXPECT_EQ(window.log, (Log{"repaint", "caption", "show 0x8", "pump", "show 1x13", "pump",
                               "show 3x40", "pump"}));
    EXPECT_EQ(window.shown[2].pixel(2, 39), Expected(logic.view, 2, 39, 3, 40));
}

TEST_F(MainViewTest, FailedPassEndsTheDrawingAndKeepsAPendingSave) {
    Small();
    window.failShow = true;
    window.progress.atReport[2] = [&] { logic.SaveRequest(); };
    EXPECT_THROW(logic.DrawProgressive(), std::runtime_error);
    EXPECT_EQ(logic.view.drawState, dsIdle);
    EXPECT_FALSE(logic.drawing());
    EXPECT_EQ(window.log, (Log{"caption", "post"}));

    window.failShow = false;
    window.log.clear();
    Click(MouseButton::Middle, 30, 22);
    EXPECT_EQ(window.log.size(), 7u) << "a later request draws again";
}

TEST_F(MainViewTest, CloseDuringADrawingWaitsForAllPasses) {
    Small();
    window.progress.atReport[2] = [&] { EXPECT_FALSE(logic.FormClose()); };
    logic.DrawProgressive();
    EXPECT_EQ(window.log, (Log{"caption", "show 12x9", "pump", "show 20x15", "pump", "show 60x45",
                               "pump", "close"}));
    EXPECT_EQ(logic.view.closing, 1);
    EXPECT_TRUE(logic.FormClose()) << "the window's second close goes through";
}

TEST_F(MainViewTest, FitModesAndFailures) {
    // Printer: a portrait page gives a landscape target.
    window.proportion = kPrinterProportions;
    window.printer = PixelSize{4961, 7016};
    logic.FitToProportions();
    EXPECT_EQ(window.client, (PixelSize{723, 511}));
    EXPECT_EQ(window.image, (PixelSize{723, 511}));
    EXPECT_EQ(logic.view.fullHeight, 511);

    // No printer: the fit fails before anything changes.
    window.printer.reset();
    window.client = {700, 500};
    window.sets.clear();
    EXPECT_THROW(logic.FitToProportions(), std::runtime_error);
    EXPECT_TRUE(window.sets.empty());
    EXPECT_EQ(logic.view.fullHeight, 511);

    // Free proportions and no selection.
    window.proportion = kFreeProportions;
    window.client = {723, 543};
    logic.FitToProportions();
    EXPECT_EQ(window.client, (PixelSize{679, 543}));
    window.proportion = -1;
    logic.FitToProportions();
    EXPECT_EQ(window.client, (PixelSize{10, 10}));
    EXPECT_EQ(logic.view.fifthWidth, 2);
}

TEST_F(MainViewTest, NestedFitsSettleOnTheGrantedSize) {
    // The window system refuses anything below 120 pixels wide.
    window.grant = [](PixelSize s) { return PixelSize{std::max(s.width, 120), s.height}; };
    window.screen = {100, 80};
    logic.FitToProportions();
    EXPECT_EQ(window.client, (PixelSize{120, 80}));
    EXPECT_EQ(window.image, (PixelSize{120, 80}));
    EXPECT_EQ(logic.view.fullWidth, 120);
    EXPECT_EQ(logic.view.thirdWidth, 40);
}

TEST_F(MainViewTest, AfterCloseAFitTouchesNothing) {
    logic.FitToProportions();
    EXPECT_TRUE(logic.FormClose());
    window.sets.clear();
    window.log.clear();
    window.proportion = kPrinterProportions;  // would throw without a printer
    window.resizeTo({300, 200});
    EXPECT_TRUE(window.sets.empty());
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(logic.view.fullWidth, 723);
}

TEST_F(MainViewTest, AWindowSystemThatNeverGrantsTheSizeCannotRunTheFitAway) {
    int calls = 0;
    window.grant = [&](PixelSize s) { return PixelSize{s.width + 1 + (calls++ % 2), s.height}; };
    window.screen = {100, 80};
    logic.FitToProportions();
    EXPECT_LT(calls, 50);
    EXPECT_EQ(window.image, window.client) << "the picture follows the size obtained";
    EXPECT_EQ(logic.view.fullWidth, window.client.width);
}

// --- The explorer: history, wheel, keys and locations.

namespace {

ViewPlace Awkward() {
    ViewPlace place;
    place.centrumX = std::nextafter(-0.743643887037151L, 0.0L);
    place.centrumY = -0.0L;
    place.widthX = 1e-4000L;
    place.heightY = 0.1L;
    place.maxIterations = 30;
    place.limit = std::numeric_limits<Extended>::max();
    place.shift = 5;
    // Colours of its own, which Back must take away and Forward bring again.
    place.colours.colouring = Colouring::Smooth;
    place.colours.gradient.name = "two";
    place.colours.gradient.stops = {{0, 0x0000FF}, {0.5, 0xFF0000}};
    place.colours.cycle = 7.5;
    place.colours.offset = 0.25;
    place.colours.relief = true;
    place.colours.samples = 2;
    return place;
}

Palette Shifted(std::int32_t shift) {
    const Palette saved = activePalette;
    ApplyColourShift(shift);
    const Palette shifted = activePalette;
    activePalette = saved;
    return shifted;
}

}  // namespace

TEST_F(MainViewTest, EveryChangeIsOneEntryThatBackAndForwardRestoreBitForBit) {
    Small();
    const ViewPlace home = logic.Place();
    EXPECT_TRUE(logic.AtHome());
    Click(MouseButton::Left, 7, 30);
    const ViewPlace first = logic.Place();
    logic.Key(ViewKey::Right);
    logic.Wheel(120, 3, 4, {60, 45});
    logic.GoTo(Awkward());
    EXPECT_EQ(activePalette, Shifted(5));
    EXPECT_EQ(logic.appliedShift, 5);
    EXPECT_EQ(window.historyChanges, (std::vector<bool>{false, false, false, false}))
        << "each change is offered before the drawing that shows it";
    EXPECT_EQ(window.restoredShifts, (std::vector<std::optional<std::int32_t>>{5}));
    EXPECT_EQ(logic.history().BackCount(), 4u);

    // Back to the first click, through the key and the wheel places, then home.
    logic.Back();
    logic.Back();
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), first));
    EXPECT_EQ(activePalette, basePalette) << "the colours of start-up, which no shift gives";
    EXPECT_TRUE(logic.view.colours.plainBands());
    EXPECT_EQ(window.restoredShifts.back(), std::nullopt);
    EXPECT_EQ(window.captions.back(), RegionCaption(logic.view));
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), home));
    EXPECT_FALSE(logic.CanGoBack());
    window.log.clear();
    logic.Back();  // nowhere to go: nothing happens, nothing is drawn
    EXPECT_TRUE(window.log.empty());

    // Forward all the way returns the location, bit for bit and with its colours.
    for (int i = 0; i < 4; ++i) {
        logic.Forward();
    }
    EXPECT_TRUE(SamePlace(logic.Place(), Awkward()));
    EXPECT_EQ(activePalette, Shifted(5));
    EXPECT_FALSE(logic.CanGoForward());

    // A new change after going back drops the forward places.
    logic.Back();
    logic.Key(ViewKey::ZoomOut);
    EXPECT_FALSE(logic.CanGoForward());
    for (int i = 0; i < 3; ++i) {
        logic.Back();
    }
    EXPECT_TRUE(SamePlace(logic.Place(), first));
}

TEST_F(MainViewTest, ChangesThatChangeNothingRecordNothing) {
    Small();
    // At the floor neither the wheel nor the zoom key changes anything, and nothing is drawn.
    logic.view.centrumX = 1;
    logic.view.centrumY = 1;
    logic.view.widthX = 3e-17L;
    logic.view.heightY = 1;
    const ViewPlace floor = logic.Place();
    logic.Key(ViewKey::ZoomIn);
    logic.Wheel(120, 400, 300, {800, 600});
    logic.GoTo(floor);
    EXPECT_TRUE(window.log.empty());
    // A click always draws (the mouse's own rule), but here it changed nothing.
    logic.Image1MouseDown(MouseButton::Left, 400, 300, {800, 600});
    EXPECT_FALSE(window.log.empty());
    EXPECT_FALSE(logic.CanGoBack());
    EXPECT_TRUE(window.historyChanges.empty());

    // Parts of a notch wait for the rest; a whole notch is one entry.
    logic.FormCreate();
    logic.Wheel(60, 30, 22, {60, 45});
    EXPECT_FALSE(logic.CanGoBack());
    logic.Wheel(60, 30, 22, {60, 45});
    EXPECT_EQ(logic.history().BackCount(), 1u);
    EXPECT_EQ(logic.view.widthX, 2);

    // Home at home goes nowhere.
    logic.Home();
    EXPECT_TRUE(logic.AtHome());
    const std::size_t entries = logic.history().BackCount();
    logic.Home();
    EXPECT_EQ(logic.history().BackCount(), entries);
}

TEST_F(MainViewTest, AChangeThatFaultsPartwayIsRecordedAndBackUndoesIt) {
    Small();
    // Zooming out doubles the width, then the height overflows.
    logic.view.heightY = std::numeric_limits<Extended>::max();
    const ViewPlace huge = logic.Place();
    window.log.clear();
    EXPECT_THROW(logic.Key(ViewKey::ZoomOut), FloatingPointError);
    EXPECT_EQ(logic.view.widthX, 8);
    EXPECT_TRUE(window.log.empty())
        << "a fault ends the handler before its refresh, as for a click";
    ASSERT_TRUE(logic.CanGoBack());
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), huge));

    // A fault before anything was stored records nothing.
    const std::size_t entries = logic.history().BackCount();
    EXPECT_THROW(logic.ChangePlace([] { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(logic.history().BackCount(), entries);
}

TEST_F(MainViewTest, BackAndABurstOfNotchesDuringADrawingRestartItOnce) {
    Small();
    Click(MouseButton::Left, 30, 22);
    const std::string clicked = window.captions.back();
    logic.Back();
    window.captions.clear();
    // Report indexes count over the reporter's life: the next drawing's fourth row.
    const int row = window.progress.reportsSinceStart + 3;
    window.progress.atReport[row] = [&] {
        logic.Back();
        EXPECT_EQ(logic.view.drawState, dsRestart);
        EXPECT_TRUE(logic.CanGoForward());
    };
    logic.Forward();
    EXPECT_EQ(window.captions, (Log{clicked, kDefaultCaption}));
    EXPECT_EQ(logic.view.drawState, dsIdle);

    // Three notches in one pump: one restart, drawn at the last state.
    window.captions.clear();
    window.progress.atReport.clear();
    window.progress.atReport[window.progress.reportsSinceStart + 2] = [&] {
        for (int i = 0; i < 3; ++i) {
            logic.Wheel(120, 0, 0, {60, 45});
        }
    };
    logic.Key(ViewKey::Left);
    EXPECT_EQ(window.captions.size(), 2u);
    EXPECT_EQ(window.captions.back(), RegionCaption(logic.view));
    EXPECT_EQ(logic.view.widthX, 0.5L);
    EXPECT_EQ(window.historyChanges.back(), true) << "recorded inside the drawing's pump";
}

TEST_F(MainViewTest, AnExportDrawsTheViewIntoItsFileAndLeavesTheDrawingIdle) {
    TempDir dir;
    const std::string png = (dir.path / "view.png").string();
    // The user cancels at the third row: the rows drawn so far are kept, the file is written.
    window.progress.atReport[window.progress.reportsSinceStart + 2] = [] { breakRequested = 1; };
    ASSERT_TRUE(logic.ExportPicture("16", "12", png, std::uint64_t(1) << 30));
    EXPECT_EQ(window.progressWindow, (Log{"shown", "hidden"}));
    EXPECT_EQ(logic.view.drawState, dsIdle);
    EXPECT_EQ(WriteLocation(ReadLocationFile(png)), WriteLocation(logic.Place()));

    struct Refused {
        const char* width;
        const char* height;
        std::uint64_t memory;
    };
    for (const Refused& refused :
         {Refused{"0", "12", std::uint64_t(1) << 30}, Refused{"16", "-1", std::uint64_t(1) << 30},
          Refused{"100000", "100000", std::uint64_t(1) << 20}}) {
        const std::string name = (dir.path / "refused.bmp").string();
        window.progressWindow.clear();
        EXPECT_FALSE(logic.ExportPicture(refused.width, refused.height, name, refused.memory))
            << refused.width << " x " << refused.height;
        EXPECT_TRUE(window.progressWindow.empty()) << "nothing drawn";
        EXPECT_FALSE(std::filesystem::exists(name));
    }

    // A file that cannot be written: the failure goes to the caller, the drawing is idle and the
    // progress window hidden, so the next drawing starts clean.
    window.progressWindow.clear();
    EXPECT_ANY_THROW(
        logic.ExportPicture("16", "12", (dir.path / "no" / "x.bmp").string(), 1u << 30));
    EXPECT_EQ(window.progressWindow, (Log{"shown", "hidden"}));
    EXPECT_EQ(logic.view.drawState, dsIdle);
}

TEST_F(MainViewTest, EscStopsTheDrawingAtItsNextRowAndTheNextChangeDrawsAsEver) {
    Small();
    logic.StopDrawing();
    EXPECT_EQ(logic.view.drawState, dsIdle) << "no drawing: nothing to stop";
    // The second pass's fourth row: the rows drawn so far are shown, no third pass runs.
    window.progress.atReport[window.progress.reportsSinceStart + 9 + 3] = [&] {
        logic.StopDrawing();
    };
    Click(MouseButton::Left, 30, 22);
    ASSERT_EQ(window.shown.size(), 2u);
    EXPECT_EQ(window.shown[1].width(), 20);
    EXPECT_EQ(window.shown[1].pixel(5, 2), Expected(logic.view, 5, 2, 20, 15));
    EXPECT_EQ(window.shown[1].pixel(5, 10), kWhite) << "a row not drawn stays white";
    EXPECT_EQ(logic.view.drawState, dsIdle);

    window.shown.clear();
    logic.Key(ViewKey::Left);
    EXPECT_EQ(window.shown.size(), 3u);
}

// --- The Colours menu: colour settings in the drawing, the history and exports.

namespace {

std::vector<Colour> Pixels(const Bitmap& bitmap) {
    std::vector<Colour> pixels;
    for (std::int32_t r = 0; r < bitmap.height(); ++r) {
        pixels.insert(pixels.end(), bitmap.row(r), bitmap.row(r) + bitmap.width());
    }
    return pixels;
}

// The view drawn straight by the renderer of its kind: the bands' own one, or the colouring.
std::vector<Colour> DrawnDirectly(const ViewState& view, const ColourSettings& colours,
                                  PixelSize size) {
    ViewState drawing = view;
    drawing.colours = colours;
    drawing.drawState = dsDrawing;
    Bitmap bitmap;
    bitmap.setSize(size.width, size.height);
    ScriptedProgress quiet;
    if (colours.plainBands()) {
        RenderRows(bitmap, drawing, quiet);
    } else {
        RenderColouredRows(bitmap, drawing, quiet);
    }
    return Pixels(bitmap);
}

ColourSettings SmoothColours() {
    ColourSettings colours;
    colours.colouring = Colouring::Smooth;
    return colours;
}

}  // namespace

TEST_F(MainViewTest, ColoursDrawThroughTheColouringAndBandsThroughTheirOwnRendererBitForBit) {
    Small();
    logic.view.maxIterations = 60;  // a view with every kind of pixel: the set, bands, filaments
    logic.view.centrumX = -0.75L;
    logic.view.widthX = 0.6L;
    logic.view.heightY = 0.45L;
    logic.DrawProgressive();
    const std::vector<Colour> bands = Pixels(window.shown.back());
    EXPECT_EQ(bands, DrawnDirectly(logic.view, {}, {60, 45}));

    ColourSettings smooth = SmoothColours();
    ColourSettings shadedBands;
    shadedBands.distanceShading = true;
    ColourSettings relief = SmoothColours();
    relief.relief = true;
    relief.gradient = *BuiltInGradient("fire");
    relief.cycle = 20;
    relief.offset = 0.3;
    for (const ColourSettings& colours : {smooth, shadedBands, relief}) {
        logic.SetColours(colours);
        EXPECT_EQ(logic.view.colours, colours);
        const std::vector<Colour> shown = Pixels(window.shown.back());
        EXPECT_EQ(shown, DrawnDirectly(logic.view, colours, {60, 45}));
        EXPECT_NE(shown, bands);
    }
    // Back to the bands: the picture of start-up's colours again, bit for bit.
    logic.SetColours({});
    EXPECT_EQ(Pixels(window.shown.back()), bands);
}

TEST_F(MainViewTest, OnlyTheFullSizePassTakesSeveralSamplesAndExportsTakeThemThroughout) {
    Small();
    ColourSettings sampled = SmoothColours();
    sampled.samples = 3;
    ColourSettings sampledBands;
    sampledBands.samples = 2;
    for (const ColourSettings& colours : {sampled, sampledBands}) {
        ColourSettings single = colours;
        single.samples = 1;
        window.shown.clear();
        logic.SetColours(colours);
        ASSERT_EQ(window.shown.size(), 3u);
        EXPECT_EQ(Pixels(window.shown[0]), DrawnDirectly(logic.view, single, {12, 9}));
        EXPECT_EQ(Pixels(window.shown[1]), DrawnDirectly(logic.view, single, {20, 15}));
        EXPECT_EQ(Pixels(window.shown[2]), DrawnDirectly(logic.view, colours, {60, 45}));
        EXPECT_NE(Pixels(window.shown[2]), DrawnDirectly(logic.view, single, {60, 45}));
        EXPECT_EQ(logic.view.colours, colours) << "the place keeps its samples";

        logic.view.drawState = dsDrawing;
        Bitmap exported;
        exported.setSize(60, 45);
        logic.Render(exported, window.progress);
        logic.view.drawState = dsIdle;
        EXPECT_EQ(Pixels(exported), Pixels(window.shown[2]));
    }
}

TEST_F(MainViewTest, AColourChangeIsOneEntryAndEveryPlaceShownBringsItsColoursToTheMenu) {
    Small();
    logic.DrawProgressive();
    const std::vector<Colour> start = Pixels(window.shown.back());
    window.coloursShown.clear();

    logic.SetColours(SmoothColours());
    EXPECT_EQ(logic.history().BackCount(), 1u);
    EXPECT_FALSE(logic.AtHome());
    EXPECT_EQ(window.coloursShown.back(), SmoothColours());
    window.log.clear();
    logic.SetColours(SmoothColours());
    EXPECT_EQ(logic.history().BackCount(), 1u) << "the colours shown already: no entry";
    EXPECT_TRUE(window.log.empty()) << "and no drawing";

    // The gradient window's choice draws smoothly with it, one entry more.
    const Gradient ice = *BuiltInGradient("ice");
    logic.SetColours({});
    logic.ChooseGradient(ice, 12.5, -0.25);
    EXPECT_EQ(logic.history().BackCount(), 3u);
    EXPECT_EQ(logic.view.colours.colouring, Colouring::Smooth);
    EXPECT_EQ(logic.view.colours.gradient, ice);
    EXPECT_EQ(logic.view.colours.cycle, 12.5);
    EXPECT_EQ(logic.view.colours.offset, -0.25);
    const ColourSettings chosen = logic.view.colours;
    const std::vector<Colour> icePicture = Pixels(window.shown.back());

    // Back restores the colours before each change, and the picture with them.
    logic.Back();
    EXPECT_EQ(logic.view.colours, ColourSettings{});
    EXPECT_EQ(window.coloursShown.back(), ColourSettings{});
    EXPECT_EQ(Pixels(window.shown.back()), start);
    logic.Back();
    EXPECT_EQ(window.coloursShown.back(), SmoothColours());
    logic.Forward();
    logic.Forward();
    EXPECT_EQ(window.coloursShown.back(), chosen);
    EXPECT_EQ(Pixels(window.shown.back()), icePicture);

    // A click keeps the colours; Home is the start-up's bands.
    Click(MouseButton::Left, 30, 22);
    EXPECT_EQ(logic.view.colours, chosen);
    logic.Home();
    EXPECT_EQ(window.coloursShown.back(), ColourSettings{});
    EXPECT_TRUE(logic.AtHome());
    EXPECT_EQ(Pixels(window.shown.back()), start);

    // A location brings its own.
    logic.GoTo(Awkward());
    EXPECT_EQ(window.coloursShown.back(), Awkward().colours);
}

TEST_F(MainViewTest, SaveBitmapWithAnExrNameWritesTheRawDataOfTheView) {
    TempDir dir;
    logic.SetColours(SmoothColours());
    logic.view.drawState = dsIdle;
    const std::string exr = (dir.path / "view.exr").string();
    window.progressWindow.clear();
    ASSERT_TRUE(logic.ExportPicture("16", "12", exr, std::uint64_t(1) << 30));
    EXPECT_EQ(window.progressWindow, (Log{"shown", "hidden"}));
    EXPECT_EQ(logic.view.drawState, dsIdle);
    // The values and the location as the command line's export writes them.
    ViewState drawing = logic.view;
    drawing.drawState = dsDrawing;
    Bitmap bitmap;
    bitmap.setSize(16, 12);
    const RawPicture expected = RenderRawPicture(bitmap, drawing, window.progress);
    Imf::InputFile in(exr.c_str());
    const auto* text = in.header().findTypedAttribute<Imf::StringAttribute>(kExrLocationKey);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->value(), WriteLocation(logic.Place()));
    std::vector<std::uint32_t> n(expected.n.size());
    Imf::FrameBuffer frame;
    frame.insert("N", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(n.data()), 4, 4 * 16));
    in.setFrameBuffer(frame);
    in.readPixels(in.header().dataWindow().min.y, in.header().dataWindow().max.y);
    EXPECT_EQ(n, expected.n);

    // A Cancel writes nothing: rows never drawn would read as points of the set.
    const std::string cancelled = (dir.path / "cancelled.exr").string();
    window.progress.atReport[window.progress.reportsSinceStart + 2] = [] { breakRequested = 1; };
    EXPECT_TRUE(logic.ExportPicture("16", "12", cancelled, std::uint64_t(1) << 30));
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    EXPECT_EQ(logic.view.drawState, dsIdle);

    // The raw data take about four times a bitmap's memory: a size a bitmap gets is refused.
    const std::string big = (dir.path / "big.exr").string();
    const std::uint64_t memory = std::uint64_t(1) << 24;
    ASSERT_TRUE(ExportSizeFits(1000, 1000, memory));
    EXPECT_FALSE(logic.ExportPicture("1000", "1000", big, memory));
    EXPECT_FALSE(std::filesystem::exists(big));
}
