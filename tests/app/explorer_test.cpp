// The explorer in the main window: history commands, side buttons, wheel, keys and locations.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <limits>
#include <string>
#include <vector>

#include "app_test.h"
#include "location.h"
#include "modal.h"
#include "options.h"
#include "palette.h"
#include "render.h"

namespace {

// The caption of the start view, centre (-0.3, 0) and region 4 by 3, compared as whole text.
const char* const kDefaultCaption =
    "centrum is (-0.300000000 , 0.000000000i)   size is (4.00E+0000  ,  3.00E+0000i)";

// Plays the user on the real main window: mouse and wheel events go to the picture, keys to the
// window, and the outcome is read back from the caption, the place and the history. The events are
// delivered before the helpers return, so a test can check straight after them.
class ExplorerTest : public DesktopTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        BuildPalettes();
        Form1->show();
        Form1->activateWindow();
        // Shortcuts such as Alt+Left reach a window's actions only while that window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }
    // Options changes the global activePalette, so a test that shifted the colours must not leave
    // them to the next one.
    ~ExplorerTest() override { BuildPalettes(); }

    std::string Caption() const { return Form1->windowTitle().toStdString(); }
    ViewPlace Place() const { return Form1->logic.Place(); }
    std::size_t Entries() const { return Form1->logic.history().BackCount(); }

    void Click(Qt::MouseButton button, QPoint at) {
        QTest::mouseClick(Form1->Image1, button, {}, at);
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(Form1, static_cast<Qt::Key>(key), modifiers);
    }
    void Wheel(QPoint at, int angleDelta) {
        // The turn goes in as the angle delta, with an empty pixel delta; 120 is one notch.
        QWheelEvent event(at, Form1->Image1->mapToGlobal(at), {}, {0, angleDelta}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Form1->Image1, &event);
    }
    // Answers the next file chooser with a name typed into it and Enter.
    void ChooseFile(QFileDialog* expected, const QString& name) {
        // ChooseFile must come before the command that opens the chooser, as that command doesn't
        // return until the chooser has closed.
        WhenModal([=](QWidget* dialog) {
            EXPECT_EQ(dialog, expected);
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
            CloseIfOpen(dialog);
        });
    }
    // The one report the last command gave, cleared.
    std::string TakeReport() {
        // EXPECT carries on after a mismatch, which is why the next line allows for an empty list.
        // Clearing matters too: TearDown fails on any report still there.
        EXPECT_EQ(reports.size(), 1u);
        const std::string report = reports.empty() ? std::string() : reports[0];
        reports.clear();
        return report;
    }
    void ExpectEnabled(bool back, bool forward, bool home) {
        EXPECT_EQ(Form1->Back1->isEnabled(), back);
        EXPECT_EQ(Form1->Forward1->isEnabled(), forward);
        EXPECT_EQ(Form1->Home1->isEnabled(), home);
    }

    QTemporaryDir folder;
};

// The palette a given shift should produce, found by applying the shift to the global
// activePalette and then putting the old palette back, so that the call doesn't disturb the
// colours under test.
Palette Shifted(std::int32_t shift) {
    const Palette saved = activePalette;
    ApplyColourShift(shift);
    const Palette shifted = activePalette;
    activePalette = saved;
    return shifted;
}

}  // namespace

TEST_F(ExplorerTest, MenusKeepTheirItemsAndGainTheExplorersBetweenOptionsAndInfo) {
    const QList<QAction*> bar = Form1->menuBar()->actions();
    ASSERT_EQ(bar.size(), 5);
    const char* const titles[] = {"&File", "&Options", "&Navigate", "&Colours", "&Info"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bar[i]->text(), titles[i]);
        EXPECT_TRUE(bar[i]->shortcut().isEmpty()) << i;
    }
    EXPECT_EQ(bar[1]->menu(), nullptr);
    EXPECT_EQ(bar[4]->menu(), nullptr);
    auto items = [](QMenu* menu) {
        std::vector<std::pair<std::string, std::string>> result;
        for (QAction* action : menu->actions()) {
            result.emplace_back(
                action->text().toStdString(),
                action->shortcut().toString(QKeySequence::PortableText).toStdString());
        }
        return result;
    };
    using Items = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(items(bar[0]->menu()), (Items{{"&Save Bitmap", ""},
                                            {"&Copy Location", "Ctrl+C"},
                                            {"&Paste Location", "Ctrl+V"},
                                            {"Save &Location...", ""},
                                            {"&Open Location...", ""},
                                            {"Export Zoom Video...", ""}}));
    EXPECT_EQ(items(bar[2]->menu()), (Items{{"&Back", "Alt+Left"},
                                            {"&Forward", "Alt+Right"},
                                            {"&Home", "Alt+Home"},
                                            {"", ""},
                                            {"&Deep Zoom", ""},
                                            {"Zoom to &Minibrot", ""}}));
    EXPECT_TRUE(Form1->DeepZoom1->isCheckable());
    EXPECT_FALSE(Form1->DeepZoom1->isChecked());
    // At the start there is nothing to go back or forward to, and the view is already home.
    ExpectEnabled(false, false, false);
}

TEST_F(ExplorerTest, BackForwardAndHomeThroughShortcutsSideButtonsAndMenu) {
    const ViewPlace home = Place();
    Click(Qt::LeftButton, {361, 271});
    const std::string first = Caption();
    const ViewPlace firstPlace = Place();
    ExpectEnabled(true, false, true);
    Click(Qt::RightButton, {100, 100});
    const std::string second = Caption();
    ASSERT_NE(second, first);

    // From second, the steps below lead to first, home, first and second again, using each
    // direction once by shortcut and once by side button.
    Key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Caption(), first);
    EXPECT_TRUE(SamePlace(Place(), firstPlace));
    ExpectEnabled(true, true, true);
    Click(Qt::BackButton, {10, 10});
    EXPECT_EQ(Caption(), kDefaultCaption);
    EXPECT_TRUE(SamePlace(Place(), home));
    ExpectEnabled(false, true, false);
    Click(Qt::ForwardButton, {10, 10});
    EXPECT_EQ(Caption(), first);
    Key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Caption(), second);
    ExpectEnabled(true, false, true);
    EXPECT_EQ(Form1->view().drawState, dsIdle);

    // Home is a change: Back returns from it.
    Key(Qt::Key_Home, Qt::AltModifier);
    EXPECT_EQ(Caption(), kDefaultCaption);
    ExpectEnabled(true, false, false);
    Form1->Back1->trigger();
    EXPECT_EQ(Caption(), second);
    // Going Home had made a third entry; Back took it off, leaving home and first behind second.
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(ExplorerTest, KeysPanAndZoomEachOneEntryAndLeaveModifiedKeysAlone) {
    // The steps build on one another from centre (-0.3, 0) and region 4 by 3: Right adds 4 / 4 to
    // give 0.7, and Down adds 3 / 4 to give 0.75. Up comes when the region is 2 by 1.5, so it
    // takes off 0.375, and Left takes off 0.5. The centre is compared exactly, so the expected
    // value is written 0.7L - 0.5L, as 0.2L could differ in the last bits.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        Extended cx, cy, w;
    } steps[] = {
        {Qt::Key_Right, {}, 0.7L, 0, 4},
        {Qt::Key_Down, {}, 0.7L, 0.75L, 4},
        {Qt::Key_Plus, Qt::ShiftModifier, 0.7L, 0.75L, 2},
        {Qt::Key_Equal, {}, 0.7L, 0.75L, 1},
        {Qt::Key_Minus, Qt::KeypadModifier, 0.7L, 0.75L, 2},
        {Qt::Key_Up, {}, 0.7L, 0.375L, 2},
        {Qt::Key_Left, {}, 0.7L - 0.5L, 0.375L, 2},
        // Not the explorer's: nothing moves.
        {Qt::Key_Left, Qt::ControlModifier, 0.7L - 0.5L, 0.375L, 2},
        {Qt::Key_Down, Qt::ShiftModifier, 0.7L - 0.5L, 0.375L, 2},
        {Qt::Key_Plus, Qt::ControlModifier, 0.7L - 0.5L, 0.375L, 2},
    };
    for (const auto& step : steps) {
        Key(step.key, step.modifiers);
        EXPECT_EQ(Form1->view().centrumX, step.cx) << step.key;
        EXPECT_EQ(Form1->view().centrumY, step.cy) << step.key;
        EXPECT_EQ(Form1->view().widthX, step.w) << step.key;
        EXPECT_EQ(Caption(), RegionCaption(Form1->view()));
    }
    // The first seven steps pan or zoom and make an entry each; the three modified keys add
    // nothing.
    EXPECT_EQ(Entries(), 7u);
    // Alt+Left is Back, not a pan.
    Key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Form1->view().centrumX, 0.7L);
    EXPECT_EQ(Entries(), 6u);
}

TEST_F(ExplorerTest, WheelZoomsAroundThePointUnderTheCursor) {
    const QSize size = Form1->Image1->size();
    const QPoint corner(size.width() - 1, size.height() - 1);
    auto sampled = [&] {
        const PlaneMapping map = PlaneMapping::For(Form1->view(), size.width(), size.height());
        return std::pair{map.x(corner.x()), map.y(corner.y())};
    };
    const auto before = sampled();
    Wheel(corner, 60);  // half a notch waits for the other half
    EXPECT_EQ(Form1->view().widthX, 4);
    Wheel(corner, 60);
    EXPECT_EQ(Form1->view().widthX, 2);
    EXPECT_EQ(Caption(), RegionCaption(Form1->view()));
    const auto after = sampled();
    // After the notch the region is 2 by 1.5, so these limits are one pixel's width and height in
    // the new view: the point may drift by less than a pixel.
    EXPECT_LT(std::fabs(after.first - before.first), 2.0L / size.width());
    EXPECT_LT(std::fabs(after.second - before.second), 1.5L / size.height());
    // Two notches in one event: the width goes from 2 to 4 to 8, and the pair makes one entry.
    Wheel(corner, -240);
    EXPECT_EQ(Form1->view().widthX, 8);
    EXPECT_EQ(Entries(), 2u);

    // Overflow goes to the general report; what changed before it is one entry.
    Form1->view().heightY = std::numeric_limits<Extended>::max();
    // A notch out stores the centre, then the width, then the height. The doubled width of 16 is
    // already in place when doubling the height overflows, so the view did change and gets its
    // entry.
    Wheel(corner, -120);
    EXPECT_EQ(TakeReport(), "Floating point overflow");
    EXPECT_EQ(Form1->view().widthX, 16);
    EXPECT_EQ(Entries(), 3u);
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

TEST_F(ExplorerTest, OptionsWithAChangeIsOneEntryAndBackRestoresItsColours) {
    // An empty argument leaves that field as the window shows it, so two empty ones accept Options
    // without an edit.
    auto options = [](const QString& shift, const QString& width) {
        WhenModal([=](QWidget* dialog) {
            if (!shift.isEmpty()) {
                Form2->LabeledEdit5->setText(shift);
            }
            if (!width.isEmpty()) {
                Form2->LabeledEdit3->setText(width);
            }
            Form2->Button2->click();
            CloseIfOpen(dialog);
        });
        Form1->Opties1->trigger();
    };
    // The colour shift and the width change in one visit, so a single Back has to restore both.
    options("7", "1");
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(activePalette, Shifted(7));
    options({}, {});  // accepted without a change: no entry
    EXPECT_EQ(Entries(), 1u);

    Form1->Back1->trigger();
    EXPECT_EQ(activePalette, basePalette);
    // Back restores the text of the field too: empty and not 0, as no shift had been entered.
    EXPECT_EQ(Form2->LabeledEdit5->text(), "") << "as at start-up";
    EXPECT_EQ(Form1->view().widthX, 4);
    Form1->Forward1->trigger();
    EXPECT_EQ(activePalette, Shifted(7));
    EXPECT_EQ(Form2->LabeledEdit5->text(), "7");
    EXPECT_EQ(Form1->view().widthX, 1);
}

TEST_F(ExplorerTest, CopyAndPasteALocationThroughTheClipboard) {
    Click(Qt::LeftButton, {100, 400});
    const ViewPlace kept = Place();
    const std::string caption = Caption();
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), WriteLocation(kept));

    Click(Qt::LeftButton, {600, 50});
    const ViewPlace elsewhere = Place();
    Key(Qt::Key_V, Qt::ControlModifier);
    // The expected place is built from the copied values with a shift of 0, because pasting fills
    // the shift in: the field reads 0 afterwards, where it was empty at the start.
    EXPECT_TRUE(SamePlace(Place(), {kept.centrumX, kept.centrumY, kept.widthX, kept.heightY,
                                    kept.maxIterations, kept.limit, 0}))
        << "a location carries the shift it was written with";
    EXPECT_EQ(Caption(), caption);
    EXPECT_EQ(Form2->LabeledEdit5->text(), "0");
    Form1->Back1->trigger();
    EXPECT_TRUE(SamePlace(Place(), elsewhere)) << "the paste was one entry";

    // A bad text is refused with its line and reason, and the view stays.
    const char* const bad = "[Fravelo location]\ncenter-x = 1\ncenter-x = 2\n";
    QGuiApplication::clipboard()->setText(bad);
    std::string expected;
    // The expected text comes from ReadLocation itself, which holds the window to passing the
    // message on unchanged. If nothing were thrown, expected would stay empty and the ASSERT below
    // would stop the test.
    try {
        ReadLocation(bad);
    } catch (const LocationError& error) {
        expected = error.what();
    }
    // With position 0, rfind matches only at the very start, so the message has to begin with the
    // number of the line that repeats center-x.
    ASSERT_EQ(expected.rfind("Line 3", 0), 0u) << expected;
    const std::size_t entries = Entries();
    Form1->PasteLocation1->trigger();
    EXPECT_EQ(TakeReport(), expected);
    EXPECT_TRUE(SamePlace(Place(), elsewhere));
    EXPECT_EQ(Entries(), entries);
}

TEST_F(ExplorerTest, SaveAndOpenALocationFile) {
    Click(Qt::LeftButton, {500, 300});
    const ViewPlace kept = Place();
    const std::string caption = Caption();
    ChooseFile(Form1->SaveLocationDialog1, folder.filePath("spot"));
    Form1->SaveLocation1->trigger();
    QFile saved(folder.filePath("spot.fravelo"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << "the default extension is added";
    EXPECT_EQ(saved.readAll().toStdString(), WriteLocation(kept));

    // Moves away from the saved place first, or opening the file would prove nothing.
    Click(Qt::RightButton, {20, 20});
    ChooseFile(Form1->OpenLocationDialog1, folder.filePath("spot.fravelo"));
    Form1->OpenLocation1->trigger();
    EXPECT_EQ(Caption(), caption);
    EXPECT_EQ(Form1->view().widthX, kept.widthX);
    EXPECT_EQ(Form1->view().centrumX, kept.centrumX);

    // A name without an extension is opened as typed.
    ASSERT_TRUE(QFile::copy(folder.filePath("spot.fravelo"), folder.filePath("noext")));
    Click(Qt::RightButton, {20, 20});
    ChooseFile(Form1->OpenLocationDialog1, folder.filePath("noext"));
    Form1->OpenLocation1->trigger();
    EXPECT_EQ(Caption(), caption);

    // A file that is no location: reported, nothing changes.
    QFile bad(folder.filePath("bad.fravelo"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[Fravelo location]\nwidth = 1\n");
    // Closing writes out what QFile still buffers, before the window opens the file by its name.
    bad.close();
    const ViewPlace before = Place();
    const std::size_t entries = Entries();
    ChooseFile(Form1->OpenLocationDialog1, folder.filePath("bad.fravelo"));
    Form1->OpenLocation1->trigger();
    EXPECT_EQ(TakeReport().rfind("Line 2", 0), 0u);
    EXPECT_TRUE(SamePlace(Place(), before));
    EXPECT_EQ(Entries(), entries);

    // Cancelled choosers write and change nothing.
    WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    Form1->SaveLocation1->trigger();
    WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    Form1->OpenLocation1->trigger();
    EXPECT_TRUE(SamePlace(Place(), before));
    // The three files are spot.fravelo, noext and bad.fravelo; a cancelled save that wrote one
    // would make a fourth.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(ExplorerTest, BackAndTheWheelDuringADrawingRestartIt) {
    Click(Qt::LeftButton, {361, 271});
    const std::string first = Caption();
    // In the first pump of the drawing of the second click.
    QTimer::singleShot(0, Form1, [] { Form1->Back1->trigger(); });
    // The drawing handles events as it goes, so the queued Back runs inside this click's call and
    // not after it. When the click returns, the second place has already been left again and lies
    // ahead, under Forward.
    Click(Qt::LeftButton, {100, 100});
    EXPECT_EQ(Caption(), first);
    EXPECT_TRUE(Form1->Forward1->isEnabled());
    EXPECT_EQ(Form1->Image1->picture().size(), QSize(723, 543)) << "all three passes ran";

    QTimer::singleShot(0, Form1, [this] {
        for (int i = 0; i < 3; ++i) {
            Wheel({0, 0}, 120);
        }
    });
    Key(Qt::Key_Right);
    // The first click had left a width of 2, which the pan keeps; the three notches halve it to 1,
    // 0.5 and 0.25.
    EXPECT_EQ(Form1->view().widthX, 0.25L);
    EXPECT_EQ(Caption(), RegionCaption(Form1->view()));
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

TEST_F(ExplorerTest, AChooserLeavesNoPopupHoldingTheKeyboard) {
    WhenModal([this](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(folder.filePath("p"));
        // Open as the chooser's completion list of the name can be when Enter accepts it.
        auto* list = new QMenu(dialog);
        list->addAction("p.fravelo");
        list->popup(dialog->mapToGlobal(QPoint(0, 0)));
        static_cast<QDialog*>(dialog)->accept();
        CloseIfOpen(dialog);
    });
    Form1->SaveLocation1->trigger();
    EXPECT_TRUE(QFile::exists(folder.filePath("p.fravelo")));
    // In Qt an open popup takes the keyboard input, so one left behind would keep it from the main
    // window.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    Key(Qt::Key_Right);
    // The one entry is the pan's; saving a location makes none.
    EXPECT_EQ(Entries(), 1u) << "the keys reach the main window";
}
