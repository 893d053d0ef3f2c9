#include <gtest/gtest.h>

#include "newparserdata.h"
#include "optionfields.h"
#include "palette.h"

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
    EXPECT_THROW(ReadOptionFields(view, fields), FloatingPointError);
    EXPECT_EQ(view.maxIterations, 77);
    EXPECT_EQ(view.limit, 9);
    EXPECT_EQ(view.centrumX, 1.5L);
    EXPECT_EQ(view.centrumY, 0);
    EXPECT_EQ(view.widthX, 4);
    EXPECT_EQ(activePalette, basePalette) << "the shift is applied only after every read";
}
