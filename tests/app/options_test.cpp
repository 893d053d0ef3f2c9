/*
 * Opens the Options dialog over a shown Form1 and checks which texts it writes on opening, which
 * it reads back on accepting, and what each way of closing does to the view, the palette and the
 * picture. RunOptions carries each dialog: it arms an answer, queues the menu action and delivers
 * it, so the dialog has come and gone when it returns. Whether a redraw took place is seen from
 * the caption, which a test spoils beforehand with MarkCaption. The last two tests look at the
 * layout and the keyboard order of the fields.
 */
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app_test.h"
#include "modal.h"
#include "options.h"
#include "palette.h"

namespace {

class OptionsTest : public DesktopTest {
  protected:
    void SetUp() override {
        // The palettes have to exist before show(), because showing Form1 already draws.
        BuildPalettes();
        Form1->show();
    }

    // Chooses Options as the menu does, through the event loop, so that an error reaches the
    // general report; `answer` runs on the open dialog.
    void RunOptions(const std::function<void()>& answer) {
        // The callback holds answer by reference. That works because sendPostedEvents() below runs
        // the whole dialog, so the callback is done before RunOptions returns.
        WhenModal([&](QWidget* dialog) {
            EXPECT_EQ(dialog, Form2);
            answer();
            // Ends the dialog if answer pressed no closing button; otherwise its event loop would
            // never return to the test.
            CloseIfOpen(dialog);
        });
        QMetaObject::invokeMethod(Form1->Opties1, &QAction::trigger, Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents();
    }

    // Makes a redraw visible: a drawing sets the caption again.
    void MarkCaption() { Form1->setWindowTitle("stale"); }
    // Meaningful only after MarkCaption(): any caption other than the mark counts as a redraw.
    bool Redrawn() const { return Form1->windowTitle() != "stale"; }
};

}  // namespace

TEST_F(OptionsTest, OpeningWritesTheViewAndCloseReadsTheTextsBack) {
    // 0.00390625 is 1/256. The field shows it with three digits as 3.91E-0003, and accepting reads
    // 0.00391 back, so even an untouched field can change the view slightly.
    Form1->view().widthX = 0.00390625L;
    MarkCaption();
    RunOptions([] {
        EXPECT_EQ(Form2->LabeledEdit1->text(), "-0.300000000000000");
        EXPECT_EQ(Form2->LabeledEdit2->text(), "0.000000000000000");
        EXPECT_EQ(Form2->LabeledEdit3->text(), "3.91E-0003");
        EXPECT_EQ(Form2->LabeledEdit4->text(), "3.00E+0000");
        EXPECT_EQ(Form2->LabeledEdit5->text(), "0") << "an empty shift field gets 0";
        EXPECT_EQ(Form2->LabeledEdit8->text(), "200");
        EXPECT_EQ(Form2->LabeledEdit9->text(), "1.00E+0020");
        Form2->LabeledEdit2->setText("0.25");
        Form2->LabeledEdit8->setText("50");
        Form2->Button2->click();
    });
    EXPECT_EQ(Form1->view().widthX, 0.00391L) << "re-read from the rounded text";
    EXPECT_EQ(Form1->view().centrumY, 0.25L);
    EXPECT_EQ(Form1->view().maxIterations, 50);
    EXPECT_TRUE(Redrawn());
    EXPECT_EQ(Form1->windowTitle().toStdString(), RegionCaption(Form1->view()));
}

TEST_F(OptionsTest, CancelChangesNothingRedrawsAndKeepsTheTexts) {
    const ViewState before = Form1->view();
    MarkCaption();
    RunOptions([] {
        Form2->LabeledEdit1->setText("1");
        Form2->LabeledEdit5->setText("7");
        Form2->SetRadioGroup1ItemIndex(kFreeProportions);
        Form2->Button1->click();
    });
    EXPECT_EQ(Form1->view().centrumX, before.centrumX);
    EXPECT_EQ(activePalette, basePalette) << "no shift applied";
    EXPECT_TRUE(Redrawn()) << "Cancel still redraws";
    EXPECT_EQ(Form2->LabeledEdit5->text(), "7");
    EXPECT_EQ(Form2->RadioGroup1ItemIndex(), kFreeProportions);
    EXPECT_EQ(Form1->ClientSize(), (PixelSize{723, 543})) << "proportions wait for a resize";

    // The next opening overwrites the view's fields but keeps the shift, applied on accept.
    RunOptions([] {
        EXPECT_EQ(Form2->LabeledEdit1->text(), "-0.300000000000000");
        EXPECT_EQ(Form2->LabeledEdit5->text(), "7");
        Form2->Button2->click();
    });
    // With a shift of 7 the first active colour is entry 7 of the base palette. The 7 was typed
    // into the dialog that was cancelled and takes effect only with this accept.
    EXPECT_EQ(activePalette[0], basePalette[7]);
}

TEST_F(OptionsTest, NeitherEnterNorEscapeClosesAndTheFrameIsCancel) {
    bool stillOpen = false;
    RunOptions([&] {
        Form2->LabeledEdit1->setText("1");
        Form2->Button2->setFocus();
        QTest::keyClick(Form2, Qt::Key_Escape);
        QTest::keyClick(Form2->Button2, Qt::Key_Return);
        QTest::keyClick(Form2->LabeledEdit1, Qt::Key_Enter);
        // Noted after the three key presses and before the explicit close(), so it shows whether
        // one of the keys ended the dialog.
        stillOpen = Form2->isVisible();
        Form2->close();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(Form1->view().centrumX, -0.3L) << "closing by the frame is Cancel";
}

TEST_F(OptionsTest, AcceptedDuringADrawingRestartsIt) {
    // Runs in the first pump of the drawing started below. Accepting there only marks the state as
    // dsRestart; the outer DrawProgressive() then draws the new region itself, so its caption
    // already matches a width of 2 when it returns.
    QTimer::singleShot(0, Form1, [this] {
        RunOptions([] {
            Form2->LabeledEdit3->setText("2");
            Form2->Button2->click();
        });
        EXPECT_EQ(Form1->view().drawState, dsRestart) << "no drawing of its own inside the pump";
    });
    Form1->DrawProgressive();
    EXPECT_EQ(Form1->view().widthX, 2);
    EXPECT_EQ(Form1->windowTitle().toStdString(), RegionCaption(Form1->view()));
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

TEST_F(OptionsTest, AReadThatFailsEndsTheHandlerWithTheReportAndNoDrawing) {
    const ViewState before = Form1->view();
    MarkCaption();
    RunOptions([] {
        // The fields are read in the order shift, iterations, limit, and the middle one fails. The
        // shift of 5 has then been read but not applied, and the 7 for the limit is never looked
        // at.
        Form2->LabeledEdit5->setText("5");
        Form2->LabeledEdit8->setText("1e30");
        Form2->LabeledEdit9->setText("7");
        Form2->Button2->click();
    });
    EXPECT_EQ(reports, (std::vector<std::string>{"Invalid floating point operation"}));
    reports.clear();
    EXPECT_EQ(activePalette, basePalette) << "the shift read before is not applied";
    EXPECT_EQ(Form1->view().limit, before.limit) << "the fields after it are not read";
    EXPECT_FALSE(Redrawn());
    EXPECT_EQ(Form1->view().drawState, dsIdle);
}

TEST_F(OptionsTest, FormulasCorrectionsAndReportsGoThroughQtDialogs) {
    QString inputTitle, inputPrompt, inputDefault, reportTitle, reportText;
    RunOptions([&] {
        Form2->LabeledEdit1->setText("(1");     // does not compile
        Form2->LabeledEdit2->setText("ln(0)");  // compiles, fails when evaluated
        Form2->LabeledEdit3->setText("4/2^3");
        // The dialogs come one after the other, so the answers are nested: the correction box for
        // "(1" is armed before Button2 starts the reading, and the report about ln(0) before the
        // correction is accepted.
        WhenModal([&](QWidget* dialog) {
            auto* box = qobject_cast<QInputDialog*>(dialog);
            ASSERT_NE(box, nullptr);
            inputTitle = box->windowTitle();
            inputPrompt = box->labelText();
            inputDefault = box->textValue();
            box->setTextValue("0.5");
            WhenModal([&](QWidget* report) {
                auto* message = qobject_cast<QMessageBox*>(report);
                ASSERT_NE(message, nullptr);
                reportTitle = message->windowTitle();
                reportText = message->text();
                message->button(QMessageBox::Ok)->click();
            });
            box->accept();
        });
        Form2->Button2->click();
    });
    EXPECT_EQ(inputTitle, "Wrong string, give correct string");
    EXPECT_EQ(inputPrompt, "Missing or to many ) or ( ");
    EXPECT_EQ(inputDefault, "(1");
    EXPECT_EQ(reportTitle, "1 errors in calculations of <  LN(0)  >");
    EXPECT_EQ(reportText, "last error in instruction   LN");
    EXPECT_EQ(Form1->view().centrumX, 0.5L);
    // The failed ln(0) counts as 0 after its report and the reading goes on, so the next field
    // still gives 4 / 2^3 = 0.5.
    EXPECT_EQ(Form1->view().centrumY, 0);
    EXPECT_EQ(Form1->view().widthX, 0.5L);
    EXPECT_EQ(Form2->LabeledEdit1->text(), "(1") << "the correction is not written back";
}

TEST_F(OptionsTest, FreeSizeFieldsStandWhereTheyBelongWithoutOverlaps) {
    EXPECT_EQ(Form2->LabeledEdit6->geometry(), QRect(226, 331, 121, 21));
    EXPECT_EQ(Form2->LabeledEdit7->geometry(), QRect(226, 372, 121, 21));
    // Compares each part with the others in Form2's coordinates. The first edit ends at 331 + 21 =
    // 352 and the second starts at 372, which leaves 20 pixels for the label between them.
    const QWidget* parts[] = {Form2->Label1,       Form2->LabeledEdit6->EditLabel,
                              Form2->LabeledEdit6, Form2->LabeledEdit7->EditLabel,
                              Form2->LabeledEdit7, Form2->RadioGroup1};
    for (const QWidget* a : parts) {
        EXPECT_TRUE(Form2->rect().contains(a->geometry())) << a->metaObject()->className();
        for (const QWidget* b : parts) {
            if (a != b) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " " << b->objectName().toStdString();
            }
        }
    }
}

TEST_F(OptionsTest, TabEntersTheRadioGroupOnTheSelectedItemAndLeavesItInOneStop) {
    RunOptions([&] {
        const auto selected = [] { return Form2->RadioGroup1Items->checkedButton(); };
        // Keys go to the focused widget; without one (the dialog not yet active) to the dialog,
        // so that a check fails instead of the key click aborting.
        const auto focused = [] {
            QWidget* w = QApplication::focusWidget();
            return w != nullptr ? w : static_cast<QWidget*>(Form2);
        };
        Form2->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form2));
        Form2->Button2->setFocus();
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), selected());
        EXPECT_EQ(selected()->text(), "Screen Proportions");
        // Space on the item already selected must leave the selection alone, so entering the group
        // and pressing it changes nothing.
        QTest::keyClick(focused(), Qt::Key_Space);
        EXPECT_EQ(Form2->RadioGroup1ItemIndex(), kScreenProportions);
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Form2->LabeledEdit6);
        QTest::keyClick(focused(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), selected());

        // The arrow keys still move the selection within the group.
        QTest::keyClick(focused(), Qt::Key_Down);
        EXPECT_EQ(Form2->RadioGroup1ItemIndex(), kFreeProportions);
        EXPECT_EQ(QApplication::focusWidget(), selected());

        // Another selection: Tab lands on it.
        Form2->SetRadioGroup1ItemIndex(kFreeProportions);
        Form2->Button2->setFocus();
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Form2->RadioGroup1Items->button(kFreeProportions));
        Form2->SetRadioGroup1ItemIndex(kScreenProportions);
    });
}
