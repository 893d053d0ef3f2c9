// Deep Zoom in the main window: the switch, clicks past the floor, and a deep view carried
// through history, Options and a picture's location.
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "app_test.h"
#include "deepzoomer.h"
#include "location.h"
#include "modal.h"
#include "options.h"
#include "palette.h"
#include "savebitmap.h"

namespace {

class DeepZoomTest : public DesktopTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        BuildPalettes();
        // A small picture keeps the many drawings quick.
        Form2->SetRadioGroup1ItemIndex(kFreeProportions);
        Form2->LabeledEdit6->setText("64");
        Form2->LabeledEdit7->setText("48");
        Form1->show();
        Form1->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    }
    ~DeepZoomTest() override { BuildPalettes(); }

    std::string Caption() const { return Form1->windowTitle().toStdString(); }
    ViewPlace Place() const { return Form1->logic.Place(); }
    void Click(Qt::MouseButton button, int x, int y) {
        QTest::mouseClick(Form1->Image1, button, {}, QPoint(x, y));
    }
    // Options accepted with the centre fields as given (empty: as shown).
    void Options(const QString& x = {}, const QString& y = {}) {
        WhenModal([=](QWidget* dialog) {
            if (!x.isEmpty()) {
                Form2->LabeledEdit1->setText(x);
                Form2->LabeledEdit2->setText(y);
            }
            Form2->Button2->click();
            CloseIfOpen(dialog);
        });
        Form1->Opties1->trigger();
    }

    QTemporaryDir folder;
};

TEST_F(DeepZoomTest, ClicksGoPastTheFloorAndAPicturesLocationGivesTheSameViewBack) {
    EXPECT_FALSE(Form1->DeepZoom1->isChecked());
    Form1->DeepZoom1->trigger();
    ASSERT_TRUE(Form1->DeepZoom1->isChecked());
    ASSERT_TRUE(Form1->logic.deepZoom());

    // Around i, a point of the boundary: a click one pixel right of the middle and one two
    // pixels left at half the width bring the centre back there.
    Options("0", "1");
    const int width = Form1->Image1->width();
    const int height = Form1->Image1->height();
    ASSERT_LT(width, 100);
    int clicks = 0;
    while (Form1->view().widthX > 1e-100L && clicks < 800) {
        Click(Qt::LeftButton, width / 2 + 1, height / 2);
        Click(Qt::LeftButton, width / 2 - 2, height / 2);
        clicks += 2;
    }
    ASSERT_LE(Form1->view().widthX, 1e-100L) << "stopped after " << clicks << " clicks";
    EXPECT_EQ(Form1->view().drawState, dsIdle);
    ASSERT_TRUE(IsDeepView(Form1->view()));
    const ViewPlace deepPlace = Place();
    EXPECT_FALSE(deepPlace.exactCentreY.empty());
    EXPECT_EQ(Caption(), DeepCaption(Form1->view()));
    EXPECT_GT(Caption().size(), 200u) << Caption();

    // The caption tells the neighbouring pixel's point apart; Back and Forward restore both.
    const std::string caption = Caption();
    Click(Qt::MiddleButton, width / 2 + 1, height / 2);
    const std::string neighbour = Caption();
    EXPECT_NE(neighbour, caption);
    Form1->Back1->trigger();
    EXPECT_TRUE(SamePlace(Place(), deepPlace));
    EXPECT_EQ(Caption(), caption);
    Form1->Forward1->trigger();
    EXPECT_EQ(Caption(), neighbour);
    Form1->Back1->trigger();

    // Options without an edit show the exact centre and keep it.
    Options();
    EXPECT_EQ(Form2->LabeledEdit1->text().toStdString(), deepPlace.exactCentreX);
    EXPECT_EQ(Place().exactCentreX, deepPlace.exactCentreX);
    EXPECT_EQ(Place().exactCentreY, deepPlace.exactCentreY);
    EXPECT_TRUE(SameBits(Place().centrumX, deepPlace.centrumX));

    // Exported as a PNG picture, whose location opened elsewhere gives the view bit for bit.
    const ViewPlace exported = Place();
    const std::string exportedCaption = Caption();
    const QString picture = folder.filePath("deep.png");
    WhenModal([=](QWidget* dialog) {
        Form3->LabeledEdit1->setText("64");
        Form3->LabeledEdit2->setText("48");
        Form3->LabeledEdit3->setText(picture);
        Form3->Button3->click();
        CloseIfOpen(dialog);
    });
    Form1->SaveBitmap1->trigger();
    QCoreApplication::sendPostedEvents(Form1, QEvent::User);
    ASSERT_TRUE(QFile::exists(picture));

    Form1->Home1->trigger();
    EXPECT_EQ(Form1->view().widthX, 4);
    WhenModal([=](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(picture);
        QTest::keyClick(edit, Qt::Key_Return);
        CloseIfOpen(dialog);
    });
    Form1->OpenLocation1->trigger();
    EXPECT_TRUE(SamePlace(Place(), exported));
    EXPECT_EQ(Caption(), exportedCaption);

    // Switched off, the view is drawn as without deep zoom.
    Form1->DeepZoom1->trigger();
    EXPECT_FALSE(Form1->logic.deepZoom());
    EXPECT_EQ(Caption(), RegionCaption(Form1->view()));
    EXPECT_TRUE(Place().exactCentreX.empty());

    // Opened while Deep Zoom is off, the deep picture's location switches it on and is drawn
    // deep, every digit kept.
    WhenModal([=](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(picture);
        QTest::keyClick(edit, Qt::Key_Return);
        CloseIfOpen(dialog);
    });
    Form1->OpenLocation1->trigger();
    EXPECT_TRUE(Form1->DeepZoom1->isChecked());
    EXPECT_TRUE(Form1->logic.deepZoom());
    EXPECT_TRUE(SamePlace(Place(), exported));
    EXPECT_EQ(Caption(), exportedCaption);
}

}  // namespace
