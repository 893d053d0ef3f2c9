/*
 * A view is written out as the texts of the option fields and read back, and the tests check what
 * survives the trip. FormatOptionFields rounds each number to its pattern, so reading unedited
 * texts can change the view; with deep zoom on, the centre gets enough digits to come back
 * unchanged. ReadOptionFields stores values one by one and shifts the palette last, so a bad text
 * leaves a partly updated view. The palettes are globals, so tests that check them call
 * BuildPalettes first.
 */
#include <gtest/gtest.h>

#include "deepzoomer.h"
#include "newparser.h"
#include "newparserdata.h"
#include "numformat.h"
#include "optionfields.h"
#include "palette.h"
#include "viewplace.h"

// The shift is written as an empty text, so the tests that read fields back put a number there
// first.
TEST(OptionFields, WrittenWithTheirPatterns) {
    ViewState view;
    view.FormCreate();
    const OptionFields fields = FormatOptionFields(view);
    EXPECT_EQ(fields.centrumX, "-0.300000000000000");
    EXPECT_EQ(fields.centrumY, "0.000000000000000");
    EXPECT_EQ(fields.widthX, "4.00E+0000");
    EXPECT_EQ(fields.heightY, "3.00E+0000");
    EXPECT_EQ(fields.maxIterations, "200");
    EXPECT_EQ(fields.limit, "1.00E+0020");
    EXPECT_EQ(fields.shift, "");
}

// Three significant digits survive for widths and limit: 12345 is written as 1.23E+0004 and comes
// back as 12300. The centre keeps 15 decimals.
TEST(OptionFields, AcceptingUnchangedTextsRoundsTheView) {
    ViewState view;
    view.FormCreate();
    view.widthX = 0.00390625L;
    view.centrumX = 0.1234567890123456789L;
    view.limit = 12345;
    OptionFields fields = FormatOptionFields(view);
    EXPECT_EQ(fields.widthX, "3.91E-0003");
    fields.shift = std::string(1, '0');  // a literal here trips a false -Wrestrict of GCC 12
    ReadOptionFields(view, fields);
    EXPECT_EQ(view.widthX, 0.00391L);
    EXPECT_EQ(view.centrumX, 0.123456789012346L);
    EXPECT_EQ(view.limit, 12300);
    EXPECT_EQ(view.heightY, 3);
    EXPECT_EQ(view.maxIterations, 200);
}

TEST(OptionFields, EveryShiftStartsFromTheBasePalette) {
    BuildPalettes();
    ViewState view;
    view.FormCreate();
    OptionFields fields = FormatOptionFields(view);
    fields.shift = std::string(1, '5');
    ReadOptionFields(view, fields);
    const Palette once = activePalette;
    EXPECT_EQ(once[0], basePalette[5]);
    // Shifting the already shifted palette would move it by 10 in all; starting from basePalette
    // makes a repeated read harmless.
    ReadOptionFields(view, fields);
    EXPECT_EQ(activePalette, once);
}

TEST(OptionFields, AFailedReadKeepsWhatWasStoredBeforeIt) {
    BuildPalettes();
    ViewState view;
    view.FormCreate();
    const OptionFields fields{.centrumX = "1.5",
                              .centrumY = "1E5000",  // beyond the extended range
                              .widthX = "8",
                              .heightY = "6",
                              .shift = "3",
                              .maxIterations = "77",
                              .limit = "9"};
    // The iterations and the limit are read before centrumY, although their fields come later in
    // the struct. centrumX is stored too, but the width keeps its 4 because the exception comes
    // first.
    EXPECT_THROW(ReadOptionFields(view, fields), FloatingPointError);
    EXPECT_EQ(view.maxIterations, 77);
    EXPECT_EQ(view.limit, 9);
    EXPECT_EQ(view.centrumX, 1.5L);
    EXPECT_EQ(view.centrumY, 0);
    EXPECT_EQ(view.widthX, 4);
    EXPECT_EQ(activePalette, basePalette) << "the shift is applied only after every read";
}

// With deep zoom on, accepting the fields unedited leaves the centre exactly where it was, also
// where 15 decimals would move it (by about a view's width for a view 1.19e-16 wide); with deep
// zoom off the fields are as they always were.
TEST(OptionFields, WithDeepZoomAnUneditedRoundTripKeepsTheCentre) {
    BuildPalettes();
    struct Case {
        std::string centreX, centreY;
        Extended width;
        std::string shownX;  // with deep zoom on
    };
    // In the third case extended values lie 8 apart, so 123456789012345678901 is held as its
    // nearest neighbour, ending in 904, and that is the text shown. In the second they lie 1.1e-19
    // apart, which takes 20 significant digits to tell apart.
    const Case cases[] = {
        {"-0.3", "0", 4, "-0.300000000000000"},
        {"-1.749923749283749283749283", "0.000000000000000012345678", 1.19e-16L,
         "-1.7499237492837492838"},
        {"123456789012345678901", "-0.5", 1e6L, "123456789012345678904"},
        {"0.1", "0.2", 1e-30L, "0.1"},  // deep: its exact centre
    };
    for (const Case& c : cases) {
        ViewState view;
        view.FormCreate();
        view.centrumX = EvalReal(c.centreX);
        view.centrumY = EvalReal(c.centreY);
        view.widthX = c.width;
        view.heightY = c.width;
        SettleExactCentre(view);
        const ViewState before = view;
        OptionFields fields = FormatOptionFields(view, true);
        EXPECT_EQ(fields.centrumX, c.shownX);
        EXPECT_EQ(FormatOptionFields(view).centrumX,
                  view.exactCentreX.empty() ? FormatFixed(view.centrumX, 15) : view.exactCentreX)
            << "deep zoom off: 15 decimals";
        fields.shift = std::string(1, '0');
        ReadOptionFields(view, fields, true);
        // The width and height texts hold only three digits, so the extents are put back. The
        // second SettleExactCentre then sees the same extents as the first, and only the centre is
        // under test.
        view.widthX = before.widthX;
        view.heightY = before.heightY;
        SettleExactCentre(view);
        EXPECT_TRUE(SameBits(view.centrumX, before.centrumX)) << c.centreX;
        EXPECT_TRUE(SameBits(view.centrumY, before.centrumY)) << c.centreY;
        EXPECT_EQ(view.exactCentreX, before.exactCentreX);
        EXPECT_EQ(view.exactCentreY, before.exactCentreY);
    }
}
