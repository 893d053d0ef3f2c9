/*
 * Drives the program's real windows through Qt events and checks their texts, sizes, zooming,
 * error reports, saving and closing. Form1->show() fits the window and finishes the first drawing
 * before it returns; the tests then click, resize or trigger menu actions and compare
 * Form1->view() with what the window shows. Drawings and modal dialogs hold up the calling code
 * while they pump events, so whatever must happen inside them is queued beforehand with
 * QTimer::singleShot or WhenModal. Errors raised in event handlers arrive in the reports list
 * unless a test changes the reporter.
 */
#include <QAction>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "app_test.h"
#include "breakunit.h"
#include "info.h"
#include "modal.h"
#include "newparser.h"
#include "options.h"
#include "savebitmap.h"
#include "scripted_prompt.h"

namespace {

// Caption of the untouched start view: centre -0.3 + 0i, width 4, height 3. It is compared as a
// whole, spaces included, so a change of the caption format breaks both tests that use it.
const char* const kDefaultCaption =
    "centrum is (-0.300000000 , 0.000000000i)   size is (4.00E+0000  ,  3.00E+0000i)";

class Form1Test : public DesktopTest {
  protected:
    // Size of the drawing area without the menu bar. Form1->resize() counts the menu bar in, which
    // is why tests add its height there.
    PixelSize Client() { return Form1->ClientSize(); }
    // Size of the drawn bitmap, not of the widget showing it: a refit only stretches the old
    // bitmap, and a drawing stopped early leaves a smaller one.
    QSize Picture() { return Form1->Image1->picture().size(); }
};

}  // namespace

TEST_F(Form1Test, StartUpCreatesTheWindowsHiddenWithTheirTexts) {
    for (QWidget* w :
         {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3),
          static_cast<QWidget*>(breakform), static_cast<QWidget*>(Form4)}) {
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isVisible());
    }
    EXPECT_EQ(Form1->windowTitle(), "Form1");
    EXPECT_EQ(Client(), (PixelSize{723, 543}));
    const QList<QAction*> bar = Form1->menuBar()->actions();
    // The explorer's items come after Save Bitmap and in "&Navigate" (explorer_test.cpp), the
    // colours' in "&Colours" (colours_test.cpp).
    ASSERT_EQ(bar.size(), 5);
    EXPECT_EQ(bar[0]->text(), "&File");
    EXPECT_EQ(bar[0]->menu()->actions()[0]->text(), "&Save Bitmap");
    EXPECT_EQ(bar[1]->text(), "&Options");
    EXPECT_EQ(bar[1]->menu(), nullptr);
    EXPECT_EQ(bar[4]->text(), "&Info");
    EXPECT_EQ(Form1->view().widthX, 4);

    EXPECT_EQ(Form2->windowTitle(), "Options");
    EXPECT_EQ(Form2->size(), QSize(379, 526));
    EXPECT_EQ(Form2->RadioGroup1ItemIndex(), kScreenProportions);
    EXPECT_EQ(Form2->RadioGroup1->title(), "Bitmap proportions");
    EXPECT_EQ(Form2->LabeledEdit6->text(), "1280");
    EXPECT_EQ(Form2->LabeledEdit7->text(), "1024");
    const std::pair<TLabeledEdit*, const char*> captions[] = {
        {Form2->LabeledEdit1, "Centrum x"},    {Form2->LabeledEdit2, "Centrum y"},
        {Form2->LabeledEdit3, "Width x"},      {Form2->LabeledEdit4, "Height y"},
        {Form2->LabeledEdit5, "Shift color"},  {Form2->LabeledEdit6, "X Size"},
        {Form2->LabeledEdit7, "YSize"},        {Form2->LabeledEdit8, "Max. iterations"},
        {Form2->LabeledEdit9, "Limit"},        {Form3->LabeledEdit1, "Width"},
        {Form3->LabeledEdit2, "Width/Height"}, {Form3->LabeledEdit3, "Filename"},
    };
    for (auto [edit, caption] : captions) {
        EXPECT_EQ(edit->EditLabel->text(), caption);
    }
    EXPECT_EQ(Form2->Button1->text(), "&Cancel");
    EXPECT_EQ(Form2->Button2->text(), "&Close");
    EXPECT_EQ(Form2->Label1->text(), "Free Size");

    EXPECT_EQ(Form3->windowTitle(), "Save Bitmap");
    EXPECT_EQ(Form3->LabeledEdit1->text(), "640");
    EXPECT_EQ(Form3->LabeledEdit2->text(), "512");
    EXPECT_EQ(Form3->LabeledEdit2->toolTip(), "Actual screen  and printer value");

    EXPECT_EQ(Form4->windowTitle(), "Info");
    EXPECT_EQ(Form4->size(), QSize(465, 263));
    EXPECT_EQ(Form4->Label4->text(), "Fravelo Factal, zooming in keeps revealing new details");
    EXPECT_EQ(Form4->Label2->text(), "Left click on picture to Zoom In");
    EXPECT_EQ(Form4->Label3->text(), "Right click on picture to Zoom Out");
    EXPECT_EQ(Form4->Button1->text(), "&Close");
}

TEST_F(Form1Test, ShowingFitsAndDrawsBeforeTheWindowAppears) {
    // Starts with the failing value, so the test also fails if the callback never runs during the
    // first drawing.
    bool exposedWhileDrawing = true;
    QTimer::singleShot(0, Form1, [&] {
        // Runs in the first pump of the first drawing.
        exposedWhileDrawing = Form1->windowHandle()->isExposed();
    });
    Form1->show();
    EXPECT_FALSE(exposedWhileDrawing);
    EXPECT_EQ(Form1->windowTitle(), kDefaultCaption);
    EXPECT_EQ(Picture(), QSize(723, 543));
    EXPECT_EQ(Form1->Image1->geometry(), QRect(0, 0, 723, 543));
    // A fifth of the client width with the fraction dropped: 723 / 5 = 144.6 gives 144.
    EXPECT_EQ(Form1->view().fifthWidth, 144);
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

TEST_F(Form1Test, FreeProportionsThroughTheWindow) {
    Form1->show();
    Form2->SetRadioGroup1ItemIndex(kFreeProportions);
    Form1->FitToProportions();
    // X Size 1280 over YSize 1024 is 1.25, so at full height the width is 543 * 1.25 = 678.75,
    // rounded to 679.
    EXPECT_EQ(Client(), (PixelSize{679, 543}));
    EXPECT_EQ(Form1->Image1->size(), QSize(679, 543));
    // 679 / 3 = 226.33 and 543 / 5 = 108.6 both lose their fraction. These sizes follow the fit at
    // once, although nothing is drawn.
    EXPECT_EQ(Form1->view().thirdWidth, 226);
    EXPECT_EQ(Form1->view().fifthHeight, 108);
    // The picture is stretched, not drawn anew.
    EXPECT_EQ(Picture(), QSize(723, 543));

    // Any resize refits at once, also one that grows the window.
    Form2->LabeledEdit6->setText("100");
    Form2->LabeledEdit7->setText("80");
    // The free size 100 x 80 lies inside the enlarged window, so it is taken as it is and not
    // scaled up to fill it.
    Form1->resize(900, 700);
    EXPECT_EQ(Client(), (PixelSize{100, 80}));
    EXPECT_EQ(Form1->view().fullWidth, 100);
}

TEST_F(Form1Test, TheWindowIsNeverAskedForAClientSideBelowOnePixel) {
    Form1->show();
    const int menu = Form1->menuBar()->height();
    // Checks that the window, the image widget and the view agree on one size of at least 1 x 1;
    // why tells the cases apart in the output.
    auto expectShownAndFollowed = [&](const char* why) {
        const PixelSize client = Client();
        EXPECT_GE(client.width, 1) << why;
        EXPECT_GE(client.height, 1) << why;
        EXPECT_GE(Form1->width(), 1) << why;
        EXPECT_TRUE(Form1->isVisible()) << why;
        EXPECT_TRUE(Form1->windowHandle()->isVisible()) << why;
        EXPECT_EQ(Form1->Image1->size(), QSize(client.width, client.height)) << why;
        EXPECT_EQ(Form1->view().fullWidth, client.width) << why;
        EXPECT_EQ(Form1->view().fullHeight, client.height) << why;
    };
    // The bottom edge dragged up to the menu bar: a client height of 0 makes the ratio 0.
    Form1->resize(Form1->width(), menu);
    expectShownAndFollowed("client height 0");

    // Free proportions, tall and narrow: the width rounds to 0.
    Form1->resize(723, 543 + menu);
    Form2->SetRadioGroup1ItemIndex(kFreeProportions);
    Form2->LabeledEdit6->setText("9");
    Form2->LabeledEdit7->setText("100000");
    Form1->resize(723, 543 + menu);
    expectShownAndFollowed("X Size 9, YSize 100000");
    EXPECT_EQ(Client().height, 543);

    // Back to a usable size, the window answers clicks.
    Form2->SetRadioGroup1ItemIndex(kScreenProportions);
    Form1->resize(723, 543 + menu);
    EXPECT_EQ(Client(), (PixelSize{723, 543}));
    QTest::mouseClick(Form1->Image1, Qt::LeftButton, {}, QPoint(361, 271));
    EXPECT_EQ(Form1->view().widthX, 2);
    EXPECT_EQ(Form1->windowTitle().toStdString(), RegionCaption(Form1->view()));
}

TEST_F(Form1Test, FreeSizesAreFormulasReadAtEveryFitHeightFirst) {
    ScriptedPrompt prompt{"543", "543", "543", "543"};
    SetUserPrompt(&prompt);
    Form1->show();
    Form2->SetRadioGroup1ItemIndex(kFreeProportions);
    Form2->LabeledEdit6->setText("2^10");
    Form1->FitToProportions();
    EXPECT_EQ(Client(), (PixelSize{543, 543})) << "1024 x 1024 scaled into 723 x 543";
    EXPECT_TRUE(prompt.inputs.empty()) << "a formula that compiles asks nothing";

    // Texts that do not compile are asked about at every fit, the height first, and the
    // corrections are not written back.
    Form2->LabeledEdit6->setText("#");
    Form2->LabeledEdit7->setText("(1");
    Form1->FitToProportions();
    Form1->FitToProportions();
    ASSERT_EQ(prompt.inputs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Each fit asks about YSize first and X Size second, so the even entries hold "(1" and the
        // odd ones "#".
        EXPECT_EQ(prompt.inputs[i].defaultText, i % 2 == 0 ? "(1" : "#") << i;
    }
    EXPECT_EQ(Form2->LabeledEdit7->text(), "(1");

    // A height that fails ends the fit before anything changes, and the width is not read.
    Form2->LabeledEdit7->setText("1e30");
    // 1e30 compiles as a formula but cannot be turned into a size. The test calls the fit directly
    // and not through an event, so the exception arrives here.
    EXPECT_THROW(Form1->FitToProportions(), FloatingPointError);
    EXPECT_EQ(prompt.inputs.size(), 4u);
    EXPECT_EQ(Client(), (PixelSize{543, 543}));
    EXPECT_EQ(Form1->view().fullWidth, 543);
}

TEST_F(Form1Test, PortraitPageGivesALandscapePicture) {
    Form1->show();
    Form2->SetRadioGroup1ItemIndex(kPrinterProportions);
    Form1->printerPage = [] { return PixelSize{4961, 7016}; };
    Form1->FitToProportions();
    // The longer page side is laid along the width: 723 * 4961 / 7016 = 511.2, so the height
    // becomes 511.
    EXPECT_EQ(Client(), (PixelSize{723, 511}));
    EXPECT_EQ(Form1->Image1->size(), QSize(723, 511));
    EXPECT_EQ(Form1->view().fullHeight, 511);
}

TEST_F(Form1Test, NoPrinterIsReportedAndChangesNothing) {
    Form2->SetRadioGroup1ItemIndex(kPrinterProportions);
    // The return type has to be spelled out: a lambda that only throws would otherwise return void
    // and not match the provider.
    Form1->printerPage = []() -> PixelSize { throw std::runtime_error("no printer here"); };
    Form1->show();
    ASSERT_EQ(reports.size(), 1u) << "the fit in the show handler failed";
    EXPECT_EQ(reports[0], "no printer here");
    reports.clear();
    EXPECT_EQ(Form1->windowTitle(), "Form1") << "no drawing after a failed fit";
    EXPECT_EQ(Client(), (PixelSize{723, 543}));
    EXPECT_EQ(Form1->view().fullWidth, 0);

    // The real provider: this machine has no print server.
    if (QPrinterInfo::defaultPrinter().isNull()) {
        EXPECT_THROW(DefaultPrinterPage(), std::runtime_error);
    }
}

TEST_F(Form1Test, ClicksZoomAndRedrawWithANewCaption) {
    Form1->show();
    QTest::mouseClick(Form1->Image1, Qt::LeftButton, {}, QPoint(361, 271));
    EXPECT_EQ(Form1->view().widthX, 2);
    // The clicked point becomes the centre, measured in the old width: (361 / 723 - 0.5) * 4 - 0.3
    // is about -0.3028. The comparison is exact, so the expected value needs long double
    // throughout.
    EXPECT_EQ(Form1->view().centrumX, (361.0L / 723 - 0.5L) * 4 + -0.3L);
    EXPECT_EQ(Form1->windowTitle().toStdString(), RegionCaption(Form1->view()));
    QTest::mouseClick(Form1->Image1, Qt::RightButton, {}, QPoint(361, 271));
    EXPECT_EQ(Form1->view().widthX, 4);
    // As the window system delivers a double click: press, release, press (which Qt follows
    // with a double-click event), release.
    QTest::mouseDClick(Form1->windowHandle(), Qt::LeftButton, {},
                       Form1->Image1->mapTo(Form1, QPoint(361, 271)));
    // Two presses halve the width from 4 over 2 to 1; a double-click event counted as a further
    // press would give 0.5.
    EXPECT_EQ(Form1->view().widthX, 1) << "both presses of a double click zoom, no more";
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

// Opens Options from inside a running drawing and lets one of its reads fail. The error has to
// stop at the event that raised it: if it passed through the pump, it would end the drawing too.
TEST_F(Form1Test, ErrorInsideADrawingsPumpIsReportedAndTheDrawingGoesOn) {
    Form1->show();
    // Options chosen during the drawing, with an iteration cap that cannot be read.
    QTimer::singleShot(0, Form1, [] {
        // Armed before trigger(), which does not return until the dialog is closed.
        WhenModal([](QWidget* dialog) {
            Form2->LabeledEdit8->setText("1e30");
            Form2->Button2->click();
            CloseIfOpen(dialog);
        });
        Form1->Opties1->trigger();
    });
    QTest::mouseClick(Form1->Image1, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(reports, (std::vector<std::string>{"Invalid floating point operation"}));
    reports.clear();
    EXPECT_EQ(Picture(), QSize(723, 543)) << "all three passes ran";
    EXPECT_EQ(Form1->view().widthX, 2);
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

TEST_F(Form1Test, GeneralErrorReportIsAMessageBoxTitledFravelo) {
    FraveloApplication::SetReporter(nullptr);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    WhenModal([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    // Thrown from a timer callback because the general report covers errors that come out of event
    // handling; a throw in the test body would go to the test framework.
    QTimer::singleShot(0, Form1, [] { throw std::runtime_error("something went wrong"); });
    QTest::qWait(50);
    QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 10000);
    EXPECT_EQ(title, "Fravelo");
    EXPECT_EQ(text, "something went wrong");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
}

TEST_F(Form1Test, InfoOpensModallyFromTheMenu) {
    Form1->show();
    bool wasModal = false;
    WhenModal([&](QWidget* dialog) {
        wasModal = dialog == Form4;
        Form4->Button1->click();
    });
    Form1->Info1->trigger();
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(Form4->isVisible());
}

// The icon is built into the program: a copy run from the build folder shows it as well.
TEST_F(Form1Test, EveryWindowCarriesTheProgramsIconAtEverySize) {
    for (int size : {48, 128, 256}) {
        EXPECT_TRUE(QApplication::windowIcon().availableSizes().contains(QSize(size, size)))
            << size;
    }
    const QImage large = Form1->windowIcon().pixmap(QSize(256, 256)).toImage();
    ASSERT_EQ(large.size(), QSize(256, 256));
    // The set's black body sits in the middle of the picture.
    EXPECT_EQ(large.pixelColor(140, 128), QColor(Qt::black));
    EXPECT_FALSE(Form4->windowIcon().isNull());
}

TEST_F(Form1Test, SaveBitmapPostsTheMessageAndReturns) {
    Form1->show();
    // A drawing is under way: the message only marks the save as pending.
    Form1->view().drawState = dsDrawing;
    Form1->SaveBitmap1->trigger();
    EXPECT_EQ(Form1->view().drawState, dsDrawing) << "nothing happens before the message is taken";
    QCoreApplication::sendPostedEvents(Form1, QEvent::User);
    EXPECT_EQ(Form1->view().drawState, dsSavePending);
    // The state was set by hand and no drawing is running that would clear it, so the test puts it
    // back itself.
    Form1->view().drawState = dsIdle;
}

TEST_F(Form1Test, ClosingDuringADrawingWaitsForItThenEndsTheProgram) {
    Form1->show();
    bool visibleAfterClose = false;
    // The outer callback runs once exec() has started and begins a drawing with a click. The inner
    // one, queued just before that click, runs in the drawing's first pump, where close() has to
    // refuse and leave the window visible.
    QTimer::singleShot(0, Form1, [&] {
        QTimer::singleShot(0, Form1, [&] {
            // In the first pump of the drawing below.
            EXPECT_FALSE(Form1->close());
            visibleAfterClose = Form1->isVisible();
        });
        QTest::mouseClick(Form1->Image1, Qt::LeftButton, {}, QPoint(100, 100));
    });
    // Turns a hang into a failure: if the program has not ended by itself after 30 seconds, the
    // loop is left with code 7 and the check for 0 fails.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the event loop ended by itself";
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(Picture(), QSize(723, 543)) << "the drawing finished all its passes";
    EXPECT_EQ(Form1->view().closing, 1);
}

TEST_F(Form1Test, ACloseThatWaitedForTheFirstDrawingEndsTheProgramOnceTheLoopRuns) {
    // The close comes in the first drawing's first pump, inside show(), before the event loop.
    bool closedAtOnce = true;
    QTimer::singleShot(0, Form1, [&] { closedAtOnce = Form1->close(); });
    Form1->show();
    EXPECT_FALSE(closedAtOnce);
    EXPECT_FALSE(Form1->isVisible()) << "closed once the drawing ended";
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(30000);
    // Qt ignores a quit request made while no event loop runs. The close finished inside show()
    // must therefore still take effect once exec() starts, or only the watchdog would end this
    // call.
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the event loop ended by itself";
    EXPECT_EQ(Picture(), QSize(723, 543));
}

// A plain TEST that sets up its own reporter and windows. It has something to check only when the
// user's locale writes a decimal comma.
TEST(CommaLocale, StartUpFixesThePointWhateverTheUsersLocale) {
    if (environmentDecimalPoint != ",") {
        // A run that is meant to use the comma locale sets this variable, so a locale that did not
        // take effect fails there, where an ordinary run just skips.
        if (qEnvironmentVariableIsSet("FRAVELO_COMMA_LOCALE_EXPECTED")) {
            FAIL() << "the comma locale was not applied (decimal point '" << environmentDecimalPoint
                   << "')";
        }
        GTEST_SKIP() << "runs under a comma locale (LC_ALL=de_DE.UTF-8)";
    }
    char text[16];
    // The next checks cover C formatting, Qt's default locale and the formula reader in turn. With
    // the comma still in force, this text would be "0,5".
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    EXPECT_STREQ(text, "0.5");
    EXPECT_EQ(QLocale().decimalPoint(), ".");
    EXPECT_EQ(EvalReal("0.5"), 0.5L);

    FraveloApplication::SetReporter([](const QString& t) { ADD_FAILURE() << t.toStdString(); });
    DesktopWindows windows;
    Form1->screenSize = [] { return PixelSize{1446, 1086}; };
    Form1->show();
    EXPECT_EQ(Form1->windowTitle(), kDefaultCaption);
    QString centre;
    WhenModal([&](QWidget* dialog) {
        // Both directions are covered: centre keeps the text the program wrote, and the 0.5 typed
        // into the next field must be read back as one half.
        centre = Form2->LabeledEdit1->text();
        Form2->LabeledEdit2->setText("0.5");
        Form2->Button2->click();
        CloseIfOpen(dialog);
    });
    Form1->Opties1->trigger();
    EXPECT_EQ(centre, "-0.300000000000000");
    EXPECT_EQ(Form1->view().centrumY, 0.5L);
    // The reporter is set on the application and would outlive this test, so it is removed here.
    FraveloApplication::SetReporter(nullptr);
}
