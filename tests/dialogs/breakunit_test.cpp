/*
 * Checks the progress window Tbreakform: its initial look, the percentage and remaining time
 * worked out from a reported fraction, and the way a cancel click reaches the running work. The
 * fixture replaces the form's clock with its own variable, so time passes only when a test adds to
 * it. The break flag and the last fraction live outside the form, and nulstelling() must run
 * before a new measurement because it restarts the elapsed time.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "breakunit.h"

namespace {

class BreakformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form.setClock([this] { return now; });
        // The clock must be in place first, because the reset takes the start time from it.
        form.nulstelling();
    }

    // Declared before form, so it outlives the form whose clock lambda reads it.
    double now = 1000.0;
    Tbreakform form;
};

}  // namespace

TEST_F(BreakformTest, WindowAndControls) {
    Tbreakform fresh;
    EXPECT_EQ(fresh.windowTitle(), "Break");
    EXPECT_EQ(fresh.size(), QSize(524, 188));
    EXPECT_EQ(fresh.Label1->text(), "Action");
    EXPECT_EQ(fresh.actionlabel->text(), "actionlabel");
    EXPECT_EQ(fresh.Label4->text(), "Remaining time");
    EXPECT_EQ(fresh.Label5->text(), "");
    EXPECT_EQ(fresh.ProgressBar1->minimum(), 0);
    EXPECT_EQ(fresh.ProgressBar1->maximum(), 100);
    EXPECT_EQ(fresh.ProgressBar1->value(), 0);
    EXPECT_EQ(fresh.Button1->text(), "&Cancel");
    EXPECT_EQ(fresh.Button1->geometry(), QRect(176, 120, 107, 57));
    EXPECT_FALSE(fresh.isVisible());
}

TEST_F(BreakformTest, PercentRoundsHalfToEven) {
    const std::pair<float, int> cases[] = {
        // 0.005f lies just below 0.005 and 0.995f just above 0.995.
        {0.0f, 0}, {0.125f, 12}, {0.375f, 38}, {0.005f, 0}, {0.995f, 100}, {0.5f, 50},
    };
    for (auto [fraction, percent] : cases) {
        // An unchanged percent is ignored, so each case starts from a reset rather than from the
        // percent before it.
        form.nulstelling();
        form.updateinfovalue(fraction);
        EXPECT_EQ(form.lastPercent, percent) << fraction;
        EXPECT_EQ(form.ProgressBar1->value(), percent) << fraction;
        EXPECT_EQ(progressFraction, fraction);
    }
}

TEST_F(BreakformTest, EstimateOnlyAfterMoreThanThreeWholeSeconds) {
    // 3.99 s counts as 3 whole seconds, and the estimate needs more than 3.
    now += 3.99;
    form.updateinfovalue(0.25f);
    EXPECT_EQ(form.Label5->text(), "") << "3 whole seconds: no estimate";

    now += 6.5;  // 10.49 s in all: 10 whole seconds
    // The estimate is (1 - fraction) / fraction * whole seconds: 0.5 / 0.5 * 10 = 10. After the
    // reset below, 0.75 / 0.25 * 10 = 30.
    form.updateinfovalue(0.5f);
    EXPECT_EQ(form.Label5->text(), "10 sec");

    form.nulstelling();
    EXPECT_EQ(form.Label5->text(), "");
    now += 10;
    form.updateinfovalue(0.25f);
    EXPECT_EQ(form.Label5->text(), "30 sec");

    // An unchanged percent touches nothing, not even the estimate.
    now += 100;
    // 25.1 rounds to the same 25 percent. Had the estimate been redone with 110 s elapsed, it
    // would read 328 sec.
    form.updateinfovalue(0.251f);
    EXPECT_EQ(form.Label5->text(), "30 sec");

    // A tie in the estimate goes to the even number: (1 - 0.75) / 0.75 * 6 = 2, and with
    // fraction 0.8 after 10 s: 2.5 -> 2.
    form.nulstelling();
    now += 10;
    form.updateinfovalue(0.8f);
    EXPECT_EQ(form.Label5->text(), "2 sec");
}

TEST_F(BreakformTest, ReportPumpsFirstSoCancelIsSeenByThatReport) {
    // A zero timer fires only once events are processed, so the click waits until updateinfovalue
    // pumps the event loop.
    QTimer::singleShot(0, form.Button1, [this] { form.Button1->click(); });
    EXPECT_EQ(breakRequested, 0);
    form.updateinfovalue(0.0f);
    EXPECT_EQ(breakRequested, 1);
    EXPECT_EQ(form.actionlabel->text(), "stop action");

    // The reset clears the flag but never the label.
    form.nulstelling();
    EXPECT_EQ(breakRequested, 0);
    EXPECT_EQ(form.actionlabel->text(), "stop action");
}

TEST_F(BreakformTest, ShowingResetsAndCheckAndUpdaterMovesTheBar) {
    // Values other than the reset state, so that the checks after show() prove the reset happened.
    breakRequested = 1;
    form.ProgressBar1->setValue(40);
    form.show();
    EXPECT_EQ(breakRequested, 0);
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    form.hide();

    bool pumped = false;
    // This timer serves as a probe: pumped turns true only if checkandupdater processes events.
    QTimer::singleShot(0, &form, [&] { pumped = true; });
    form.checkandupdater(0);
    EXPECT_FALSE(pumped) << "an unchanged position does not pump";
    form.checkandupdater(7);
    EXPECT_TRUE(pumped);
    EXPECT_EQ(form.lastPosition, 7);
    EXPECT_EQ(form.ProgressBar1->value(), 7);
}
