// The Colours menu of the main window and its Gradient window.
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <utility>
#include <vector>

#include "app_test.h"
#include "gradient.h"
#include "gradientdialog.h"
#include "modal.h"
#include "palette.h"

namespace {

// Drives the real main window and reads the results back from it. Entries gives the number of
// places Back can return to, which the tests use to count recorded changes. The temporary folder
// holds the files a test writes and is removed with the fixture.
class ColoursTest : public DesktopTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        BuildPalettes();
        Form1->show();
    }

    QImage Picture() const { return Form1->Image1->picture(); }
    const ColourSettings& Colours() const { return Form1->view().colours; }
    std::size_t Entries() const { return Form1->logic.history().BackCount(); }
    // samples runs from 1 to 4, and exactly one of the four actions may be checked; the action at
    // index k stands for k + 1, and a failure prints k.
    void ExpectChecked(bool bands, bool smooth, bool distance, bool relief, int samples) {
        EXPECT_EQ(Form1->Bands1->isChecked(), bands);
        EXPECT_EQ(Form1->Smooth1->isChecked(), smooth);
        EXPECT_EQ(Form1->DistanceShading1->isChecked(), distance);
        EXPECT_EQ(Form1->Relief1->isChecked(), relief);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Form1->SamplesPerPixel1[k]->isChecked(), samples == k + 1) << k;
        }
    }
    // The file closes when it leaves scope, so its text is on disk by the time the caller uses the
    // returned path.
    QString Write(const QString& name, const QByteArray& text) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return folder.filePath(name);
    }
    // Opens the Gradient window; `inside` runs in it, then the button given closes it.
    void InGradientWindow(const std::function<void(TGradientDialog*)>& inside,
                          QPushButton* TGradientDialog::*button) {
        // Set up before the trigger below, since the window is modal and the trigger doesn't
        // return until it has closed.
        WhenModal([=, this](QWidget* dialog) {
            auto* gradient = qobject_cast<TGradientDialog*>(dialog);
            // Not an ASSERT, so that the callback still reaches CloseIfOpen when another window
            // came up.
            EXPECT_EQ(gradient, Form1->GradientDialog1);
            if (gradient != nullptr) {
                inside(gradient);
                (gradient->*button)->click();
            }
            CloseIfOpen(dialog);
        });
        Form1->Gradient1->trigger();
    }
    // Loads a file through the window's Load File button and its chooser.
    void LoadThroughChooser(TGradientDialog* dialog, const QString& path) {
        // The chooser opens on top of the Gradient window, so this runs inside the callback of
        // InGradientWindow and needs a second callback of its own, again set before the click.
        WhenModal([=](QWidget* chooser) {
            EXPECT_EQ(chooser, dialog->OpenDialog);
            // The object name Qt gives the name field of its own file dialog.
            auto* edit = chooser->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(path);
            QTest::keyClick(edit, Qt::Key_Return);
            CloseIfOpen(chooser);
        });
        dialog->LoadButton->click();
    }

    QTemporaryDir folder;
};

}  // namespace

TEST_F(ColoursTest, TheColoursMenuFollowsNavigateWithItsChoicesOffAtStart) {
    const QList<QAction*> bar = Form1->menuBar()->actions();
    ASSERT_EQ(bar.size(), 5);
    const char* const titles[] = {"&File", "&Options", "&Navigate", "&Colours", "&Info"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bar[i]->text(), titles[i]);
    }
    // A separator is an action with empty text, so it appears as an empty string in the lists
    // compared below.
    auto texts = [](QMenu* menu) {
        std::vector<std::string> result;
        for (QAction* action : menu->actions()) {
            result.push_back(action->text().toStdString());
            EXPECT_TRUE(action->shortcut().isEmpty()) << result.back();
        }
        return result;
    };
    using Texts = std::vector<std::string>;
    ASSERT_EQ(bar[3]->menu(), Form1->Colours1);
    EXPECT_EQ(texts(Form1->Colours1),
              (Texts{"&Bands", "&Smooth", "", "&Gradient...", "", "&Distance Shading", "&Relief",
                     "", "Samples per &pixel"}));
    EXPECT_EQ(Form1->Colours1->actions().back()->menu(), Form1->Samples1);
    EXPECT_EQ(texts(Form1->Samples1), (Texts{"&1", "&2\u00d72", "&3\u00d73", "&4\u00d74"}));
    for (QAction* action : {Form1->Bands1, Form1->Smooth1, Form1->DistanceShading1, Form1->Relief1,
                            Form1->SamplesPerPixel1[0], Form1->SamplesPerPixel1[3]}) {
        EXPECT_TRUE(action->isCheckable());
    }
    ExpectChecked(true, false, false, false, 1);
    EXPECT_TRUE(Colours().plainBands());
}

TEST_F(ColoursTest, SmoothChangesThePictureBandsRestoresItAndTheChecksFollowEveryPlace) {
    // The reference for both the return to Bands and the return Home at the end.
    const QImage bands = Picture();
    Form1->Smooth1->trigger();
    ExpectChecked(false, true, false, false, 1);
    EXPECT_EQ(Colours().colouring, Colouring::Smooth);
    EXPECT_NE(Picture(), bands);
    Form1->Bands1->trigger();
    ExpectChecked(true, false, false, false, 1);
    EXPECT_EQ(Picture(), bands) << "bit for bit";
    // Choosing Bands again is a new change and not a step back, so the two commands leave two
    // entries.
    EXPECT_EQ(Entries(), 2u);

    // Shading and samples combine with the colouring, each one entry.
    Form1->DistanceShading1->trigger();
    Form1->Relief1->trigger();
    Form1->SamplesPerPixel1[1]->trigger();
    EXPECT_TRUE(Colours().distanceShading && Colours().relief);
    EXPECT_EQ(Colours().samples, 2);
    EXPECT_EQ(Colours().colouring, Colouring::Bands);
    ExpectChecked(true, false, true, true, 2);
    // The two entries from before, plus one each for the shading, the relief and the samples.
    EXPECT_EQ(Entries(), 5u);

    // The checks follow the place shown: Back, Forward, Home.
    Form1->Back1->trigger();
    // Each Back undoes one command: first the samples fall from 2 to 1, then the relief goes, and
    // Forward brings the relief back.
    ExpectChecked(true, false, true, true, 1);
    Form1->Back1->trigger();
    ExpectChecked(true, false, true, false, 1);
    Form1->Forward1->trigger();
    ExpectChecked(true, false, true, true, 1);
    Form1->Home1->trigger();
    // Home resets the colour choices as well as the region.
    ExpectChecked(true, false, false, false, 1);
    EXPECT_EQ(Picture(), bands);
}

TEST_F(ColoursTest, TheGradientWindowDrawsSmoothlyWithItsChoiceAndRefusesAMalformedFile) {
    // A built-in gradient, the steps and the offset: OK draws them smoothly.
    InGradientWindow(
        [](TGradientDialog* dialog) {
            EXPECT_EQ(dialog->GradientBox->currentText(), "hue-cycle");
            EXPECT_EQ(dialog->CycleBox->value(), 48);
            EXPECT_EQ(dialog->OffsetBox->value(), 0);
            const QImage before = dialog->Preview->pixmap().toImage();
            dialog->GradientBox->setCurrentText("fire");
            EXPECT_NE(dialog->Preview->pixmap().toImage(), before) << "the strip follows";
            dialog->CycleBox->setValue(30);
            dialog->OffsetBox->setValue(0.5);
        },
        &TGradientDialog::OkButton);
    // The view was in Bands, so accepting the window is what switched it to Smooth.
    EXPECT_EQ(Colours().colouring, Colouring::Smooth);
    EXPECT_EQ(Colours().gradient, *BuiltInGradient("fire"));
    EXPECT_EQ(Colours().cycle, 30);
    EXPECT_EQ(Colours().offset, 0.5);
    ExpectChecked(false, true, false, false, 1);
    const ColourSettings chosen = Colours();
    const QImage fire = Picture();
    // Three values changed in one visit make one entry.
    EXPECT_EQ(Entries(), 1u);

    // A malformed file is refused with its name, line and reason; the colours stay.
    const QString bad = Write("bad.ggr",
                              "GIMP Gradient\nName: Bad\n1\n"
                              "0 0.5 1 0 0 0 1 1 1 1 1 9 0\n");
    InGradientWindow(
        [&](TGradientDialog* dialog) {
            LoadThroughChooser(dialog, bad);
            // The refused file must leave the window's own choice alone too, so that OK hands back
            // the settings it opened with.
            EXPECT_EQ(dialog->gradient(), chosen.gradient);
            EXPECT_EQ(dialog->GradientBox->currentText(), "fire");
        },
        &TGradientDialog::OkButton);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "The gradient file \"" + bad.toStdString() + "\", line 4: unknown blending function");
    // This report was expected; left in the list it would make TearDown fail.
    reports.clear();
    EXPECT_EQ(Colours(), chosen);
    EXPECT_EQ(Entries(), 1u) << "nothing changed, nothing recorded";
    EXPECT_EQ(Picture(), fire);

    // A GIMP palette gives its colours as equally spaced stops; Cancel keeps them out.
    const QString palette = Write("two.gpl",
                                  "GIMP Palette\nName: Two\n#\n255 0 0 Red\n"
                                  "0 0 255 Blue\n");
    // The same file is loaded twice, first with Cancel and then with OK, so the button alone
    // decides whether the colours change.
    InGradientWindow([&](TGradientDialog* dialog) { LoadThroughChooser(dialog, palette); },
                     &TGradientDialog::CancelButton);
    EXPECT_EQ(Colours(), chosen);
    InGradientWindow([&](TGradientDialog* dialog) { LoadThroughChooser(dialog, palette); },
                     &TGradientDialog::OkButton);
    // With two colours the spacing is 1/2, so the stops lie at 0 and 0.5 and not at 0 and 1.
    EXPECT_EQ(Colours().gradient.stops, (std::vector<GradientStop>{{0, MakeColour(255, 0, 0)},
                                                                   {0.5, MakeColour(0, 0, 255)}}));
    EXPECT_EQ(Colours().cycle, 30) << "untouched values stay";
    EXPECT_NE(Picture(), fire);
}
