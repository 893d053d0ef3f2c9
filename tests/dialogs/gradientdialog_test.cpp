#include "gradientdialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <fstream>

#include "gradient.h"
#include "gradientfile.h"
#include "temp_dir.h"

// The spin boxes show three decimals, but what the user leaves alone comes back exactly as the
// place gave it: opening the window and pressing OK must not move the colours.
TEST(GradientDialog, UntouchedValuesComeBackExactlyAndAFilesGradientIsListedFirst) {
    ColourSettings settings;
    settings.gradient.name = "from a file";
    settings.gradient.stops = {{0, 0x102030}, {0.25, 0xFFEEDD}};
    settings.cycle = 1e-5;
    settings.offset = 0.123456789;
    TGradientDialog dialog;
    dialog.setSettings(settings);
    EXPECT_EQ(dialog.gradient(), settings.gradient);
    EXPECT_EQ(dialog.cycle(), settings.cycle);
    EXPECT_EQ(dialog.offset(), settings.offset);
    EXPECT_EQ(dialog.GradientBox->itemText(0), "from a file");
    EXPECT_EQ(dialog.GradientBox->count(), int(BuiltInGradients().size()) + 1);
    EXPECT_EQ(dialog.GradientBox->currentIndex(), 0);

    // A change takes the value shown; the other keeps its own.
    dialog.OffsetBox->setValue(0.5);
    EXPECT_EQ(dialog.offset(), 0.5);
    EXPECT_EQ(dialog.cycle(), 1e-5);
    dialog.GradientBox->setCurrentText("copper");
    EXPECT_EQ(dialog.gradient(), *BuiltInGradient("copper"));

    // A built-in gradient is not listed twice.
    dialog.setSettings(ColourSettings{});
    EXPECT_EQ(dialog.GradientBox->count(), int(BuiltInGradients().size()));
    EXPECT_EQ(dialog.GradientBox->currentText(), "hue-cycle");
}

TEST(GradientDialog, AFileThatCannotBeReadLeavesTheWindowAsItWas) {
    TempDir dir;
    const std::string bad = dir.file("bad.gpl");
    std::ofstream(bad) << "GIMP Palette\nName: x\n300 0 0\n";
    TGradientDialog dialog;
    ColourSettings settings;
    settings.gradient = *BuiltInGradient("ice");
    dialog.setSettings(settings);
    const QImage strip = dialog.Preview->pixmap().toImage();
    EXPECT_THROW(dialog.loadFile(bad), GradientFileError);
    EXPECT_THROW(dialog.loadFile(dir.file("missing.ggr")), GradientFileError);
    EXPECT_EQ(dialog.gradient(), settings.gradient);
    EXPECT_EQ(dialog.GradientBox->currentText(), "ice");
    EXPECT_EQ(dialog.Preview->pixmap().toImage(), strip);

    const std::string good = dir.file("good.gpl");
    std::ofstream(good) << "GIMP Palette\nName: Good\n#\n0 0 0\n255 255 255\n";
    dialog.loadFile(good);
    EXPECT_EQ(dialog.gradient().stops.size(), 2u);
    EXPECT_EQ(dialog.GradientBox->currentIndex(), 0);
    EXPECT_NE(dialog.Preview->pixmap().toImage(), strip);
}
