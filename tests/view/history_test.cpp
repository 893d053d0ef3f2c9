/*
 * Checks the history of places as a pair of stacks, one behind the current place and one ahead of
 * it. The history does not hold the current place, so a caller hands it over with each step:
 * Record takes the place about to be left, while Back and Forward take the place shown now and
 * return the one to show next, or nothing at the end. The tests walk both ways, compare restored
 * places bit for bit, branch off after going back and overfill the bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "history.h"

namespace {

// A place told apart by its centre; awkward bits elsewhere check that restores are exact.
ViewPlace At(Extended x) {
    ViewPlace place;
    place.centrumX = x;
    // Negative zero equals zero under ==, so only a bitwise comparison or signbit notices a lost
    // sign.
    place.centrumY = -0.0L;
    place.widthX = std::numeric_limits<Extended>::denorm_min();
    place.heightY = 1 / 3.0L;
    place.maxIterations = 5000;
    place.limit = std::numeric_limits<Extended>::max();
    place.shift = -7;
    return place;
}

ViewPlace Home() {
    ViewPlace place;
    place.centrumX = -0.3L;
    place.widthX = 4;
    place.heightY = 3;
    place.maxIterations = 200;
    place.limit = 1e20L;
    return place;  // no shift: the colours of start-up
}

}  // namespace

TEST(ViewHistory, BackAndForwardWalkTheRecordedPlaces) {
    ViewHistory history(Home());
    EXPECT_FALSE(history.CanGoBack());
    EXPECT_FALSE(history.CanGoForward());
    EXPECT_FALSE(history.Back(Home()));
    EXPECT_FALSE(history.Forward(Home()));

    // Home -> 1 -> 2 -> 3, each change recording the place it leaves.
    history.Record(Home());
    history.Record(At(1));
    history.Record(At(2));
    ViewPlace current = At(3);

    // Each row: the step, then the place shown and what is possible after it.
    const struct {
        bool back;
        ViewPlace shown;
        bool canBack, canForward;
    } steps[] = {
        {true, At(2), true, true},  {true, At(1), true, true},  {true, Home(), false, true},
        {false, At(1), true, true}, {false, At(2), true, true}, {false, At(3), true, false},
        {true, At(2), true, true},
    };
    for (const auto& step : steps) {
        // The place passed in is what the opposite step returns later: Back(At(3)) shows 2 and
        // leaves 3 for Forward.
        const auto shown = step.back ? history.Back(current) : history.Forward(current);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(SamePlace(*shown, step.shown)) << shown->centrumX;
        EXPECT_EQ(history.CanGoBack(), step.canBack);
        EXPECT_EQ(history.CanGoForward(), step.canForward);
        current = *shown;
    }
}

TEST(ViewHistory, RestoresBitForBit) {
    ViewHistory history(Home());
    // One representable step above 0.1L, so this place and At(0.1L) below differ only in the last
    // bit of centrumX.
    ViewPlace awkward = At(std::nextafter(0.1L, 1.0L));
    history.Record(awkward);
    const auto back = history.Back(At(0.1L));
    ASSERT_TRUE(back);
    EXPECT_TRUE(SamePlace(*back, awkward));
    EXPECT_TRUE(std::signbit(back->centrumY));
    EXPECT_EQ(back->shift, -7);
    EXPECT_TRUE(SamePlace(*history.Forward(*back), At(0.1L)));

    // Places that compare equal as numbers but differ in bits are different places.
    ViewPlace positiveZero = awkward;
    positiveZero.centrumY = 0;
    EXPECT_FALSE(SamePlace(positiveZero, awkward));
    ViewPlace noShift = awkward;
    // An absent shift is a state of its own, distinct from any stored number.
    noShift.shift.reset();
    EXPECT_FALSE(SamePlace(noShift, awkward));
}

TEST(ViewHistory, ANewChangeAfterGoingBackDropsTheForwardPlaces) {
    ViewHistory history(Home());
    history.Record(At(1));
    history.Record(At(2));
    const auto back = history.Back(At(3));
    ASSERT_TRUE(back);
    EXPECT_TRUE(history.CanGoForward());
    // Going back took 2 off the back side and left 1 there. Recording 2 again makes it 1, 2 and
    // discards 3.
    history.Record(*back);  // a click at 2 leads to 4
    EXPECT_FALSE(history.CanGoForward());
    EXPECT_TRUE(SamePlace(*history.Back(At(4)), At(2)));
    EXPECT_TRUE(SamePlace(*history.Back(At(2)), At(1)));
    EXPECT_FALSE(history.CanGoBack());
}

TEST(ViewHistory, KeepsOnlyTheNewestPlacesWithinItsBound) {
    ViewHistory history(Home());
    // Records 0 to 1004. With room for 1000, places 0 to 4 fall out and 5 becomes the oldest.
    for (int i = 0; i < 1005; ++i) {
        history.Record(At(i));
    }
    EXPECT_EQ(history.BackCount(), ViewHistory::kDefaultCapacity);
    ViewPlace current = At(1005);
    int backs = 0;
    while (auto place = history.Back(current)) {
        current = *place;
        ++backs;
    }
    EXPECT_EQ(backs, 1000);
    EXPECT_EQ(current.centrumX, 5) << "the oldest five were dropped";
    EXPECT_EQ(history.ForwardCount(), 1000u);

    // Forward keeps the bound on the back side too.
    ViewHistory small(Home(), 2);
    small.Record(At(1));
    small.Record(At(2));
    // The third entry exceeds the capacity of 2 and pushes out 1, leaving 2 and 3.
    small.Record(At(3));
    current = At(4);
    EXPECT_TRUE(SamePlace(current = *small.Back(current), At(3)));
    EXPECT_TRUE(SamePlace(current = *small.Back(current), At(2)));
    EXPECT_FALSE(small.CanGoBack());
    EXPECT_TRUE(SamePlace(current = *small.Forward(current), At(3)));
    EXPECT_TRUE(SamePlace(current = *small.Forward(current), At(4)));
    EXPECT_EQ(small.BackCount(), 2u);
}
