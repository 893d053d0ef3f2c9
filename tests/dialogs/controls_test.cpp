#include "controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

// A centre of many thousand digits reaches the program whole, whether it is set, typed at the
// end or pasted: QLineEdit's own limit would cut it silently at 32767 characters.
TEST(LabeledEdit, KeepsNumbersOfAnyLength) {
    QWidget parent;
    const QString digits = "0." + QString(100000, '7');
    TLabeledEdit given("Centrum x", digits, &parent);
    EXPECT_EQ(given.text(), digits);

    TLabeledEdit edit("Centrum x", QString(), &parent);
    edit.setText(digits);
    EXPECT_EQ(edit.text(), digits);
    QTest::keyClicks(&edit, "12");
    EXPECT_EQ(edit.text(), digits + "12");

    QApplication::clipboard()->setText(digits);
    edit.clear();
    edit.paste();
    EXPECT_EQ(edit.text(), digits);
}
