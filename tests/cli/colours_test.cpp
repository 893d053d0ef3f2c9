// The colour options of --export: the picture they give, the location that carries them, raw
// data, and the options and gradient files that are refused.

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "bmp_reader.h"
#include "colouring.h"
#include "deepzoomer.h"
#include "exrfile.h"
#include "gradientfile.h"
#include "location.h"
#include "reference_picture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

// The arguments come by value, so putting the program's path in front changes only this copy and
// the caller's vector can be used again for a second run.
ProcessResult fravelo(std::vector<std::string> args) {
    args.insert(args.begin(), FRAVELO_BINARY);
    return RunProcess(args);
}

// SameView below holds the same numbers as literals. The two must be changed together, or the
// program and the reference picture draw different places.
const std::vector<std::string> kView = {"--bitmap-width", "48",      "--bitmap-height", "36",
                                        "--center-x",     "-0.7453", "--center-y",      "0.1127",
                                        "--width-x",      "6.5e-3",  "--height-y",      "4.9e-3",
                                        "--iterations",   "600",     "--quiet"};

// The L suffix keeps the literals at long double precision. Rounded to double first, -0.7453 would
// be a slightly different number, and the pictures are compared for equality.
void SameView(ViewState& view) {
    view.centrumX = -0.7453L;
    view.centrumY = 0.1127L;
    view.widthX = 6.5e-3L;
    view.heightY = 4.9e-3L;
    view.maxIterations = 600;
}

// Two segments meet at 0.5, with midpoints 0.3 and 0.75 off centre, so a reader that assumed the
// middle would give other colours. The first runs from 0, 0, 0.2 to 1, 0.8, 0 and the second back
// again, so both ends of the gradient match.
const char* const kGgr =
    "GIMP Gradient\nName: Two sines\n2\n"
    "0.000000 0.300000 0.500000 0 0 0.2 1 1 0.8 0 1 2 0\n"
    "0.500000 0.750000 1.000000 1 0.8 0 1 0 0 0.2 1 3 1\n";

std::vector<std::string> With(std::vector<std::string> more) {
    std::vector<std::string> args = kView;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(CommandLineColours, OptionsGiveTheRenderersPictureAndTravelInThePng) {
    TempDir dir;
    const std::string ggr = dir.file("two.ggr");
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before the program opens it.
    std::ofstream(ggr) << kGgr;
    // The cycle is given as the fraction 30/2, which has to arrive as the 15 set in the expected
    // settings below.
    const std::vector<std::string> colours = {
        "--colouring", "smooth",    "--gradient", ggr,         "--cycle", "30/2",    "--offset",
        "0.25",        "--shading", "relief",     "--samples", "2",       "--shift", "3"};
    auto run = [&](std::vector<std::string> args) {
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    };
    std::vector<std::string> args = With(colours);
    // With --export and its file name in front, args[1] is the output name. The second run changes
    // only that entry, so the BMP and the PNG come from the same options.
    args.insert(args.begin(), {"--export", dir.file("smooth.bmp")});
    run(args);
    args[1] = dir.file("smooth.png");
    run(args);

    ColourSettings expected;
    expected.colouring = Colouring::Smooth;
    // Reading the gradient has to happen here, since the .ggr file is deleted further down.
    expected.gradient = ReadGradientFile(ggr);
    expected.cycle = 15;
    expected.offset = 0.25;
    expected.relief = true;
    expected.samples = 2;
    EXPECT_EQ(expected.gradient.name, "Two sines");
    // The last argument, 3, stands for the --shift 3 of the command line. The shift is no field of
    // ColourSettings as filled in above, so it is passed separately.
    const Bitmap reference = ReferencePicture(
        48, 36,
        [&](ViewState& view) {
            SameView(view);
            view.colours = expected;
        },
        3);
    EXPECT_TRUE(FileHoldsPicture(dir.file("smooth.bmp"), reference));
    const ViewPlace place = ReadLocationFile(dir.file("smooth.png"));
    EXPECT_EQ(place.colours, expected);

    // The picture's location alone draws the same colours, the gradient file gone.
    std::filesystem::remove(ggr);
    // Neither centre, widths, iterations nor shift is given here. Equality with the same reference
    // therefore shows that the PNG carries those as well as the colours.
    run({"--export", dir.file("again.bmp"), "--location", dir.file("smooth.png"), "--bitmap-width",
         "48", "--bitmap-height", "36", "--quiet"});
    EXPECT_TRUE(FileHoldsPicture(dir.file("again.bmp"), reference));

    // Options beside a location override its colours; bands with nothing else are the bands.
    run({"--export", dir.file("bands.bmp"), "--location", dir.file("smooth.png"), "--colouring",
         "bands", "--shading", "none", "--samples", "1", "--bitmap-width", "48", "--bitmap-height",
         "36", "--quiet"});
    // The command line replaces colouring, shading and samples but not the gradient, cycle 15 and
    // offset 0.25 held in the PNG. The reference sets none of these, so they must have no effect
    // on bands; the shift of 3 still counts.
    EXPECT_TRUE(FileHoldsPicture(dir.file("bands.bmp"), ReferencePicture(48, 36, SameView, 3)));
}

TEST(CommandLineColours, RawDataInAnExrFile) {
    TempDir dir;
    std::vector<std::string> args = With({"--shading", "distance"});
    args.insert(args.begin(), {"--export", dir.file("raw.exr")});
    const ProcessResult r = fravelo(args);
    // This must stop the test on failure, because opening a missing EXR file below would throw.
    ASSERT_EQ(r.exitCode, 0) << r.err;

    ViewState view;
    // FormCreate comes before SameView so that the test's place stands over whatever it sets.
    view.FormCreate();
    SameView(view);
    view.colours.distanceShading = true;
    view.drawState = dsDrawing;
    Bitmap bitmap;
    bitmap.setSize(48, 36);
    RawPicture raw;
    class Quiet : public ProgressReport {
      public:
        // Clearing the break request lets the drawing run to its end; progress values are simply
        // dropped.
        void nulstelling() override { breakRequested = 0; }
        void updateinfovalue(float) override {}
    } quiet;
    RenderColouredRows(bitmap, view, quiet, &raw);

    Imf::InputFile in(dir.file("raw.exr").c_str());
    std::vector<std::uint32_t> n(48 * 36);
    std::vector<float> nf(48 * 36), de(48 * 36);
    Imf::FrameBuffer frame;
    // Each slice has a step of 4 bytes per pixel and 4 * 48 = 192 bytes per row, matching vectors
    // of 48 * 36 values without padding. OpenEXR fills a channel that the file lacks with zeros
    // instead of failing, so the comparisons below are what reveals a missing one.
    frame.insert("N", Imf::Slice(Imf::UINT, (char*)n.data(), 4, 4 * 48));
    frame.insert("NF", Imf::Slice(Imf::FLOAT, (char*)nf.data(), 4, 4 * 48));
    frame.insert("DE", Imf::Slice(Imf::FLOAT, (char*)de.data(), 4, 4 * 48));
    in.setFrameBuffer(frame);
    // Both scan line numbers are inclusive: 0 to 35 makes 36 rows.
    in.readPixels(0, 35);
    EXPECT_EQ(n, raw.n);
    // The floats are compared exactly, so the file must hold them without loss, and a single NaN
    // would make the vectors unequal.
    EXPECT_EQ(nf, raw.nf);
    EXPECT_EQ(de, raw.de);
    const auto* text = in.header().findTypedAttribute<Imf::StringAttribute>(kExrLocationKey);
    // The lookup gives null when the attribute is absent or of another type, so the test stops
    // before text is dereferenced.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ReadLocation(text->value()).colours, view.colours);
}

TEST(CommandLineColours, DeepViewsTakeEveryColourAndWriteRawData) {
    TempDir dir;
    // Next to i, a point of the set's boundary, at a width of 1e-40.
    const std::string deep = dir.file("deep.fravelo");
    // At 40 by 30 pixels both pixel steps are 2.5e-42. A long double near 1 cannot tell such
    // neighbours apart, so the centre is written with all its digits.
    std::ofstream(deep) << "[Fravelo location]\ncenter-x = "
                           "-0.00000000000000000000000000000000000000001234567890123\n"
                           "center-y = 1.00000000000000000000000000000000000000000765432109876\n"
                           "width-x = 1e-40\nheight-y = 7.5e-41\niterations = 300\n"
                           "limit = 1e20\nshift = 5\n";
    const std::vector<std::string> colours = {"--colouring", "smooth",    "--shading",
                                              "distance",    "--samples", "2"};
    auto exportTo = [&](const std::string& file) {
        std::vector<std::string> args = {"--export",        file, "--bitmap-width", "40",
                                         "--bitmap-height", "30", "--quiet",        "--deep",
                                         "--location",      deep};
        args.insert(args.end(), colours.begin(), colours.end());
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    };
    exportTo(dir.file("deep.bmp"));
    exportTo(dir.file("deep.png"));
    exportTo(dir.file("deep.exr"));

    ViewState view;
    view.FormCreate();
    MovePlaceInto(ReadLocationFile(deep), view);
    SettleExactCentre(view);
    // Colours are set after the location has been moved in, giving them the same precedence as
    // options beside --location.
    view.colours.colouring = Colouring::Smooth;
    view.colours.distanceShading = true;
    view.colours.samples = 2;
    view.drawState = dsDrawing;
    class Quiet : public ProgressReport {
      public:
        void nulstelling() override { breakRequested = 0; }
        void updateinfovalue(float) override {}
    } quiet;
    BuildPalettes();
    // The 5 repeats the shift in the location file. Neither palette call takes the view, so it is
    // passed by hand.
    ApplyColourShift(5);
    Bitmap expected;
    expected.setSize(40, 30);
    RawPicture raw;
    RenderColouredRowsDeep(expected, view, ExactCentreOf(view), quiet, &raw);
    // One pointer range covers all 1200 pixels, which relies on the bitmap's rows lying one after
    // another in memory.
    std::set<Colour> seen(expected.row(0), expected.row(0) + 40 * 30);
    EXPECT_GT(seen.size(), 100u) << "a smooth picture, not bands";
    EXPECT_TRUE(FileHoldsPicture(dir.file("deep.bmp"), expected));
    EXPECT_EQ(ReadLocationFile(dir.file("deep.png")).colours, view.colours);

    Imf::InputFile in(dir.file("deep.exr").c_str());
    std::vector<std::uint32_t> n(40 * 30);
    std::vector<float> nf(40 * 30), de(40 * 30);
    Imf::FrameBuffer frame;
    frame.insert("N", Imf::Slice(Imf::UINT, (char*)n.data(), 4, 4 * 40));
    frame.insert("NF", Imf::Slice(Imf::FLOAT, (char*)nf.data(), 4, 4 * 40));
    frame.insert("DE", Imf::Slice(Imf::FLOAT, (char*)de.data(), 4, 4 * 40));
    in.setFrameBuffer(frame);
    in.readPixels(0, 29);
    EXPECT_EQ(n, raw.n);
    EXPECT_EQ(nf, raw.nf);
    EXPECT_EQ(de, raw.de);
    const auto escaped = std::count_if(n.begin(), n.end(), [](std::uint32_t v) { return v > 0; });
    // More than 600 of the 1200 points must have a count above 0, so the equalities above cannot
    // hold merely because both sides are empty.
    EXPECT_GT(escaped, 40 * 30 / 2);
}

TEST(CommandLineColours, RefusedChoicesWriteNothing) {
    TempDir dir;
    const std::string bad = dir.file("bad.ggr");
    std::ofstream(bad) << "GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 9 0\n";
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--colouring", "smoothly"}, "The colouring \"smoothly\" is not bands or smooth\n"},
        {{"--shading", "bright"},
         "The shading \"bright\" is not none, distance, relief or distance,relief\n"},
        {{"--samples", "5"}, "The samples per pixel must be 1, 2, 3 or 4\n"},
        {{"--cycle", "0"}, "The cycle must be above 0\n"},
        {{"--gradient", "rainbows"},
         "Unknown gradient \"rainbows\": the built-in gradients are hue-cycle, classic, fire, ice, "
         "sunset, copper, forest, greyscale\n"},
        {{"--gradient", bad},
         "The gradient file \"" + bad + "\", line 3: unknown blending function\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--export", dir.file("out.png"), "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 2) << c.options[0];
        // The whole error text is compared, final newline included, so any extra output on stderr
        // fails the case too.
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
    }
}

}  // namespace
