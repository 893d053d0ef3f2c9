/*
 * Runs Save Bitmap from the menu action to the finished file and checks the picture, the messages
 * and the state of the windows afterwards. Export arms the answer to the dialog, triggers the
 * action and delivers the posted save message, so dialog and export are over when it returns. File
 * contents are compared with colours recomputed by Expected or read back through independent
 * decoders. Refused, cancelled and failed exports must bring the main window back and leave an
 * existing file as it was.
 */
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "app_test.h"
#include "bmp_reader.h"
#include "breakunit.h"
#include "escape.h"
#include "exrfile.h"
#include "location.h"
#include "modal.h"
#include "palette.h"
#include "pillow_png.h"
#include "pngfile.h"
#include "render.h"
#include "savebitmap.h"
#include "scripted_prompt.h"

namespace {

class SaveBitmapTest : public DesktopTest {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test writes
        // without its folder.
        ASSERT_TRUE(folder.isValid());
        BuildPalettes();
        Form1->show();
    }

    QString Path(const QString& name) const { return folder.filePath(name); }

    // Chooses Save Bitmap and answers the dialog with the given texts and button; `during`
    // runs inside the export's first pump, `next` answers the next modal dialog.
    void Export(const QString& width, const QString& height, const QString& path,
                QPushButton* TForm3::*button = &TForm3::Button3, std::function<void()> during = {},
                std::function<void(QWidget*)> next = {}) {
        // Captures copies of the arguments, because the callback runs later, from the dialog's
        // event loop.
        WhenModal([=, this](QWidget* dialog) {
            EXPECT_EQ(dialog, Form3);
            // Recorded here because ExpectBackAndRedrawn() can look only after the export, when
            // the main window is visible again.
            hiddenInDialog = !Form1->isVisible();
            Form3->LabeledEdit1->setText(width);
            Form3->LabeledEdit2->setText(height);
            Form3->LabeledEdit3->setText(path);
            if (during) {
                // Queued before the button is clicked, since the click starts the export and
                // control comes back only when it is over.
                QTimer::singleShot(0, Form1, during);
            }
            if (next) {
                WhenModal(next);
            }
            (Form3->*button)->click();
            CloseIfOpen(dialog);
        });
        Form1->SaveBitmap1->trigger();
        // The action only posts a message; this delivers it, and dialog, export and any message
        // box run inside this call.
        QCoreApplication::sendPostedEvents(Form1, QEvent::User);
    }

    // Every way out of the export shows the main window again, drawn anew.
    void ExpectBackAndRedrawn() {
        EXPECT_TRUE(hiddenInDialog);
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_FALSE(breakform->isVisible());
        EXPECT_EQ(Form1->view().drawState, dsIdle);
        EXPECT_EQ(Form1->Image1->picture().size(), QSize(723, 543));
    }

    // Recomputes the colour a pixel should have in a picture of w x h: the mapping turns column
    // and row into a point of the plane, and its escape index selects the entry of the active
    // palette. The current view and palette are used, so call it before changing either.
    QRgb Expected(int column, int row, int w, int h) const {
        const ViewState& view = Form1->view();
        const PlaneMapping map = PlaneMapping::For(view, w, h);
        const Colour c =
            activePalette[EscapeIndex(map.x(column), map.y(row), view.maxIterations, view.limit)];
        return qRgb(int(RedOf(c)), int(GreenOf(c)), int(BlueOf(c)));
    }

    // Each test has its own folder, removed with its contents when the fixture is destroyed.
    QTemporaryDir folder;
    // Stays false if the dialog never opens, which makes ExpectBackAndRedrawn() fail. Tests that
    // answer the dialog without Export have to set it themselves.
    bool hiddenInDialog = false;
};

// A file that cannot be opened gives an empty array, the same as an empty file, so compare the
// result with text that is not empty.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST_F(SaveBitmapTest, ExportWritesTheViewWithTheProgressWindowShown) {
    bool progressShown = false, mainHidden = false;
    // The height is a formula: 2*24 has to give the 48 rows checked below.
    Export("64", "2*24", Path("picture.bmp"), &TForm3::Button3, [&] {
        progressShown = breakform->isVisible();
        mainHidden = !Form1->isVisible();
    });
    ExpectBackAndRedrawn();
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(mainHidden);

    QImage image(Path("picture.bmp"), "BMP");
    ASSERT_EQ(image.size(), QSize(64, 48));
    // Samples rows 0, 7 to 42 and columns 0, 9 to 63, which is 7 * 8 = 56 pixels including the
    // first and last column.
    for (int r = 0; r < 48; r += 7) {
        for (int c = 0; c < 64; c += 9) {
            ASSERT_EQ(image.pixel(c, r), Expected(c, r, 64, 48)) << c << "," << r;
        }
    }

    // The same file through an independent decoder.
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                  "print(im.format, im.size[0], im.size[1], *im.convert('RGB').getpixel((63, 47)))",
                  Path("picture.bmp")});
    // Without Python or Pillow only this second opinion is skipped; the checks above have already
    // run.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        GTEST_SKIP() << "no Python with Pillow: " << python.readAllStandardError().toStdString();
    }
    const QRgb last = Expected(63, 47, 64, 48);
    EXPECT_EQ(QString(python.readAllStandardOutput()).trimmed(),
              QString("BMP 64 48 %1 %2 %3").arg(qRed(last)).arg(qGreen(last)).arg(qBlue(last)));
}

TEST_F(SaveBitmapTest, CancelInTheDialogWritesNothing) {
    Export("64", "48", Path("none.bmp"), &TForm3::Button2);
    ExpectBackAndRedrawn();
    EXPECT_FALSE(QFile::exists(Path("none.bmp")));
}

TEST_F(SaveBitmapTest, CancelInTheProgressWindowKeepsTheDrawnRowsAndLeavesTheRestWhite) {
    // Counts timer ticks while the progress window is visible and hides the reports list that
    // other tests read. The interval of 0 lets the timer fire whenever the export pumps events, so
    // the tenth tick cancels well before all 60 rows are drawn.
    int reports = 0;
    QTimer cancelAtRow10;
    QObject::connect(&cancelAtRow10, &QTimer::timeout, [&] {
        if (breakform->isVisible() && ++reports == 10) {
            breakform->Button1->click();
        }
    });
    cancelAtRow10.start(0);
    Export("40", "60", Path("cut.bmp"));
    cancelAtRow10.stop();
    ExpectBackAndRedrawn();

    QImage image(Path("cut.bmp"), "BMP");
    ASSERT_EQ(image.size(), QSize(40, 60));
    EXPECT_EQ(image.pixel(5, 0), Expected(5, 0, 40, 60)) << "the first rows are drawn";
    for (int c = 0; c < 40; ++c) {
        EXPECT_EQ(image.pixel(c, 59), qRgb(255, 255, 255)) << "the last row stays white";
    }
}

TEST_F(SaveBitmapTest, RefusedSizesGiveAMessageAndNoFile) {
    Form1->availableMemory = [] { return std::uint64_t(1) << 20; };
    const std::pair<const char*, const char*> sizes[] = {
        {"0", "512"},  // no pixels: an empty file would destroy one of that name
        {"640", "0"},         {"-5", "512"},
        {"1e30", "512"},       // beyond a 64-bit integer: the read fails
        {"100000", "100000"},  // beyond the bitmap format
        {"640", "512"},        // beyond the memory given above
    };
    for (auto [width, height] : sizes) {
        // Each size starts with a fresh old file, so a refusal that truncated or removed it would
        // show in that very case.
        QFile old(Path("kept.bmp"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old picture");
        old.close();
        QString text, title;
        // Starts with a value the message box must not have, so the check for NoIcon proves that
        // the callback ran.
        QMessageBox::Icon icon = QMessageBox::Critical;
        Export(width, height, Path("kept.bmp"), &TForm3::Button3, {}, [&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(text, "Unable to create bitmap,try smaller size") << width << " x " << height;
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(icon, QMessageBox::NoIcon);
        EXPECT_EQ(Contents(Path("kept.bmp")), "old picture");
        ExpectBackAndRedrawn();
    }
}

TEST_F(SaveBitmapTest, AnExistingFileIsReplaced) {
    QFile old(Path("old.bmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("something else");
    old.close();
    Export("8", "6", Path("old.bmp"));
    EXPECT_EQ(QImage(Path("old.bmp"), "BMP").size(), QSize(8, 6));
}

TEST_F(SaveBitmapTest, FailedWritesAreReportedAndKeepTheOldFile) {
    Export("8", "6", Path("missing/folder/x.bmp"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(Path("missing/folder/x.bmp").toStdString()), std::string::npos);
    EXPECT_NE(reports[0].find("No such file or directory"), std::string::npos) << reports[0];
    reports.clear();
    ExpectBackAndRedrawn();

    // A write that fails half-way (a file size limit works even for root, unlike permissions).
    QFile old(Path("precious.bmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("precious");
    old.close();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // A 200 x 100 picture takes 54 + 600 * 100 = 60054 bytes, so a limit of 1000 bytes breaks the
    // write off after it has begun.
    small.rlim_cur = 1000;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns the "File too large" error that is expected below.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    Export("200", "100", Path("precious.bmp"));
    // Put back before any check, because the limit holds for the whole process and would hit the
    // following tests as well.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("precious.bmp"), std::string::npos);
    EXPECT_NE(reports[0].find("File too large"), std::string::npos) << reports[0];
    reports.clear();
    EXPECT_EQ(Contents(Path("precious.bmp")), "precious");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"precious.bmp"})
        << "no temporary file left behind";
    ExpectBackAndRedrawn();
}

TEST_F(SaveBitmapTest, ReplacingFollowsALinkAndWritesAFifoInPlace) {
    QFile old(Path("target.bmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The link is relative, so it resolves inside the test's folder. The export through it must
    // change target.bmp and leave the link a link.
    ASSERT_TRUE(QFile::link("target.bmp", Path("link.bmp")));
    Export("8", "6", Path("link.bmp"));
    EXPECT_TRUE(QFileInfo(Path("link.bmp")).isSymLink());
    EXPECT_EQ(QImage(Path("target.bmp"), "BMP").size(), QSize(8, 6));
    ExpectBackAndRedrawn();

    const QByteArray fifo = Path("pipe").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // The reading end is opened first and without blocking: a plain open of a FIFO waits for the
    // other side, and both sides are in this one thread. The 70 bytes then wait in the pipe until
    // they are read.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Export("2", "2", Path("pipe"));
    char bytes[128];
    // The headers take 14 + 40 = 54 bytes, and each row of 2 pixels takes 6 bytes padded to 8. The
    // buffer is larger than that, so surplus bytes would show in the count.
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 54 + 2 * 8);
    ::close(reader);
    EXPECT_EQ(QFileInfo(Path("pipe")).isFile(), false) << "still a FIFO";
    // The three entries are target.bmp, link.bmp and pipe; QDir::System is needed for the FIFO to
    // be listed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::System).size(), 3);
}

TEST_F(SaveBitmapTest, SaveDuringADrawingWaitsForTheDrawingToStop) {
    ViewState stateAtDialog;
    bool stateSeen = false;
    QSize pictureAtDialog;
    WhenModal([&](QWidget* dialog) {
        stateAtDialog = Form1->view();
        pictureAtDialog = Form1->Image1->picture().size();
        stateSeen = true;
        Form3->Button2->click();
        CloseIfOpen(dialog);
    });
    // Fires in the first pump of the drawing below, so the save is asked for while the picture is
    // still in its coarse first pass of 723 / 5 by 543 / 5 pixels.
    QTimer::singleShot(0, Form1, [] { Form1->SaveBitmap1->trigger(); });
    Form1->DrawProgressive();
    EXPECT_FALSE(stateSeen) << "no dialog while the drawing runs";
    EXPECT_EQ(Form1->Image1->picture().size(), QSize(144, 108)) << "stopped in the first pass";
    // The dialog opens only here, when the message left waiting after the stopped drawing is
    // delivered.
    QCoreApplication::sendPostedEvents(Form1, QEvent::User);
    ASSERT_TRUE(stateSeen);
    EXPECT_EQ(stateAtDialog.drawState, dsIdle);
    // The dialog was answered without Export, so the flag that ExpectBackAndRedrawn() looks at is
    // set by hand.
    hiddenInDialog = true;
    ExpectBackAndRedrawn();
}

TEST_F(SaveBitmapTest, ASecondQueuedSaveMessageDoesNotOpenASecondDialog) {
    int dialogs = 0;
    WhenModal([&](QWidget* dialog) {
        ++dialogs;
        // Delivers the second message while the first dialog is still open. It must be dropped:
        // the main window stays hidden and dialogs stays at 1.
        QCoreApplication::sendPostedEvents(Form1, QEvent::User);  // the second message
        EXPECT_FALSE(Form1->isVisible());
        Form3->Button2->click();
        CloseIfOpen(dialog);
    });
    Form1->SaveBitmap1->trigger();
    Form1->SaveBitmap1->trigger();
    QCoreApplication::sendPostedEvents(Form1, QEvent::User);
    EXPECT_EQ(dialogs, 1);
    hiddenInDialog = true;
    ExpectBackAndRedrawn();
}

TEST_F(SaveBitmapTest, TheChooserWritesTheFullPathWithTheDefaultExtension) {
    Form3->LabeledEdit3->setText("typed by hand");
    // The cancelled round comes first, while the field still holds the text typed by hand; the
    // accepted round then replaces it.
    const std::pair<bool, QString> answers[] = {
        {false, "typed by hand"},  // cancelled: unchanged
        {true, Path("chosen.bmp")},
    };
    for (const auto& [accept, expected] : answers) {
        // The copy accept = accept is there because accept is a structured binding, which not
        // every compiler lets a lambda capture by reference.
        WhenModal([&, accept = accept](QWidget* dialog) {
            EXPECT_EQ(dialog, Form3->SaveDialog1);
            // fileNameEdit is the name Qt gives the input line of its own file dialog; a native
            // dialog of the desktop would have no such child.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(Path("chosen"));
            if (accept) {
                QTest::keyClick(name, Qt::Key_Return);
            }
            CloseIfOpen(dialog);
        });
        Form3->Button1->click();
        EXPECT_EQ(Form3->LabeledEdit3->text(), expected);
    }
}

TEST_F(SaveBitmapTest, ARefusedWidthLeavesTheHeightUnread) {
    ScriptedPrompt prompt;  // no answers: a correction box would fail the read
    SetUserPrompt(&prompt);
    QString text;
    // The width is read first, and -1 is refused at once. The height "(" does not compile and
    // would bring up a correction box if it were read.
    Export("-1", "(", Path("x.bmp"), &TForm3::Button3, {}, [&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(text, "Unable to create bitmap,try smaller size");
    EXPECT_TRUE(prompt.inputs.empty());
    EXPECT_FALSE(QFile::exists(Path("x.bmp")));
}

TEST_F(SaveBitmapTest, APngByNameHoldsTheViewAndCarriesItsPlace) {
    // A place with a shift and values no short decimal gives.
    Form1->view().centrumX = -0.75L + 1 / 3.0L * 1e-3L;
    Form1->view().widthX = 1 / 3.0L;
    ApplyColourShift(5);
    // The palette and the logic keep the shift separately. Both have to be 5, or the saved place
    // would not describe the colours in the picture.
    Form1->logic.appliedShift = 5;
    // The odd case of the extension is deliberate: the format must be chosen without regard to
    // upper and lower case.
    Export("64", "48", Path("view.Png"));
    Export("64", "48", Path("view.bmp"));
    ExpectBackAndRedrawn();
    const ViewPlace place = Form1->logic.Place();
    EXPECT_TRUE(SamePlace(ReadLocationFile(Path("view.Png").toStdString()), place));

    // A refused size leaves an existing picture as it was.
    Form1->availableMemory = [] { return std::uint64_t(1) << 20; };
    QFile old(Path("kept.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old picture");
    old.close();
    QString text;
    Export("640", "512", Path("kept.png"), &TForm3::Button3, {}, [&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(text, "Unable to create bitmap,try smaller size");
    EXPECT_EQ(Contents(Path("kept.png")), "old picture");

    if (!PillowAvailable()) {
        GTEST_SKIP() << "no Python with Pillow (scripts/test.sh installs python3-pil)";
    }
    const auto png = DecodeWithPillow(Path("view.Png").toStdString());
    const auto bmp = ReadBmp(Path("view.bmp").toStdString());
    ASSERT_TRUE(png && bmp);
    EXPECT_EQ(png->mode, "RGB");
    // Both files come from the same view, so the PNG has to match the BMP pixel by pixel.
    EXPECT_EQ(png->pixels, bmp->pixels);
    EXPECT_EQ(png->texts,
              (std::map<std::string, std::string>{{kPngLocationKey, WriteLocation(place)}}));
}

TEST_F(SaveBitmapTest, AnExrByNameHoldsTheRawDataThatTheLibraryReadsBack) {
    Form1->Smooth1->trigger();
    Form1->DistanceShading1->trigger();
    Export("40", "30", Path("raw.EXR"));
    ExpectBackAndRedrawn();
    const std::string path = Path("raw.EXR").toStdString();
    Imf::InputFile in(path.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    ASSERT_EQ(window.max.x - window.min.x + 1, 40);
    ASSERT_EQ(window.max.y - window.min.y + 1, 30);
    EXPECT_EQ(in.header().channels().findChannel("N")->type, Imf::UINT);
    EXPECT_EQ(in.header().channels().findChannel("NF")->type, Imf::FLOAT);
    EXPECT_EQ(in.header().channels().findChannel("DE")->type, Imf::FLOAT);
    const auto* text = in.header().findTypedAttribute<Imf::StringAttribute>(kExrLocationKey);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->value(), WriteLocation(Form1->logic.Place()));
    std::vector<std::uint32_t> n(40 * 30);
    Imf::FrameBuffer frame;
    // The strides are in bytes: 4 from one value to the next and 4 * 40 = 160 from row to row.
    // Passing the start of n as the base works because the data window begins at 0, 0.
    frame.insert("N", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(n.data()), 4, 4 * 40));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    // The default view: its middle lies in the set (N = 0), its corner escapes within a few steps.
    EXPECT_EQ(n[15 * 40 + 18], 0u);
    EXPECT_GT(n[0], 0u);
    EXPECT_LT(n[0], 10u);
}
