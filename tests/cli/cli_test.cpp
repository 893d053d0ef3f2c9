/*
 * Runs the built program as a child process and checks its exit code, both output streams and the
 * files it leaves. Pictures are compared with ones rendered inside the test from a ViewState that
 * is set up to match the options, so the command line and the renderer have to agree on every
 * pixel. Each test that writes files works in a TempDir of its own, where counting the entries
 * reveals stray temporary files. Refused exports are aimed at a file holding "precious", which
 * must keep its content. Tests that depend on file permissions run the program as another user
 * when started by root.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "bmp_reader.h"
#include "deepzoomer.h"
#include "location.h"
#include "pillow_png.h"
#include "pngfile.h"
#include "quiet_progress.h"
#include "reference_picture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace {

// Puts the program's path in front of the options and runs it to its end. Tests that need a prefix
// command or a signal build the full argument list themselves.
ProcessResult fravelo(std::vector<std::string> args) {
    args.insert(args.begin(), FRAVELO_BINARY);
    return RunProcess(args);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// child process can read it. An existing file is emptied first.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

TEST(CommandLineEval, PrintsTheValueOrTheEngineMessage) {
    struct Case {
        std::string text;
        int exitCode;
        std::string out;
        std::string err;
    };
    // The fractions are printed with 21 significant digits, enough to show where the extended
    // value departs from the decimal one: 0.1 ends in a 1 at the 21st place. A division by zero
    // has two outcomes: 1/0 alone fails with exit code 1, while 1/0+1 is turned down with 2.
    const Case cases[] = {
        {"2.5", 0, "2.5\n", ""},
        {"-5", 0, "-5\n", ""},
        {"  7", 0, "7\n", ""},
        {"1/3", 0, "0.333333333333333333342\n", ""},
        {"0.1", 0, "0.100000000000000000001\n", ""},
        {"2^10", 0, "1024\n", ""},
        {"", 0, "0\n", ""},
        {"ARCTANH(1)", 0, "inf\n", ""},
        {"(1", 2, "", "Missing or to many ) or ( \n"},
        {"2#3", 2, "", "Unable to read #3\n"},
        {"1/0+1", 2, "", "divide by constant zero\n"},
        {"1/0", 1, "", "1 errors in calculations of <  1/0  >\nlast error in instruction   /\n"},
        {"1E5000", 1, "", "Floating point overflow\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = fravelo({"--eval", c.text});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
    }
}

TEST(CommandLine, UsageErrorsHelpAndVersion) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--bogus"},
                                               {"--eval"},
                                               {"--export"},
                                               {"stray"},
                                               {"--width-x", "2"},
                                               {"--eval", "1", "--export", "f.bmp"}}) {
        // Covered are an unknown option, two options without their value, a stray word, a view
        // option without --export, and two modes at once.
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("fravelo --help"), std::string::npos) << r.err;
        // Two line breaks mean exactly two lines, one of them with the pointer to --help, and not
        // the full help text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    const ProcessResult help = fravelo({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--export"), std::string::npos);
    const ProcessResult version = fravelo({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the start is compared, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("fravelo ", 0), 0u);
}

TEST(CommandLineExport, DefaultRegionMatchesTheRendererPixelForPixel) {
    TempDir dir;
    const std::string file = dir.file("default.bmp");
    const ProcessResult r =
        fravelo({"--export", file, "--bitmap-width", "64", "--bitmap-height", "48"});
    // Stops here on failure, since without a picture the comparison below would say nothing more.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress when stderr is not a terminal";

    EXPECT_TRUE(FileHoldsPicture(file, ReferencePicture(64, 48)));
}

TEST(CommandLineExport, FormulasShiftAndViewOptions) {
    TempDir dir;
    const std::string file = dir.file("zoom.bmp");
    const ProcessResult r =
        fravelo({"--export",   file,    "--bitmap-width", "2^4", "--bitmap-height", "12",
                 "--center-x", "-0.75", "--center-y",     "0.1", "--width-x",       "4/2^3",
                 "--height-y", "0.375", "--iterations",   "300", "--limit",         "4",
                 "--shift",    "-3",    "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The formulas worked out by hand: 2^4 is 16, and 4/2^3 is 4/8 = 0.5, as the power goes before
    // the division. The L suffix matters for 0.1, whose double differs from the extended value; a
    // slightly moved centre could change pixels.
    const Bitmap expected = ReferencePicture(
        16, 12,
        [](ViewState& v) {
            v.centrumX = -0.75L;
            v.centrumY = 0.1L;
            v.widthX = 0.5L;
            v.heightY = 0.375L;
            v.maxIterations = 300;
            v.limit = 4;
        },
        -3);
    EXPECT_TRUE(FileHoldsPicture(file, expected));
}

TEST(CommandLineExport, RefusedSizesAndBadFieldsWriteNothing) {
    TempDir dir;
    const std::string existing = dir.file("keep.bmp");
    writeText(existing, "precious");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const std::string refused = "Unable to create bitmap,try smaller size\n";
    // Exit code 1 means that the size was read but refused, 2 that a field gave no usable value.
    // So 1e30 ends with 1 as a width but with 2 as an iteration count, and 1/0, which gives 1
    // under --eval, gives 2 as a field.
    const Case cases[] = {
        {{"--bitmap-width", "-5"}, 1, refused},
        {{"--bitmap-height", "0"}, 1, refused},
        {{"--bitmap-width", "0", "--bitmap-height", "0"}, 1, refused},
        {{"--bitmap-width", "1e30"}, 1, refused},
        {{"--bitmap-width", "2^32"}, 1, refused},  // low 32 bits: 0
        {{"--bitmap-width", "100000", "--bitmap-height", "100000"}, 1, refused},
        {{"--bitmap-width", "(8"}, 2, "Missing or to many ) or ( \n"},
        {{"--width-x", "1/0"},
         2,
         "1 errors in calculations of <  1/0  >\nlast error in instruction   /\n"},
        {{"--iterations", "1e30"}, 2, "Invalid floating point operation\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--export", existing};
        // The case's options follow the common ones, and args[1], the value of its first option,
        // names the case in failure messages.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_TRUE(ReadWholeFile(existing) == "precious") << c.args[1];
        EXPECT_EQ(dir.entryCount(), 1u) << c.args[1];
    }
}

TEST(CommandLineExport, UnwritablePlacesAreReportedAndTheOldFileStays) {
    TempDir dir;
    const std::string existing = dir.file("keep.bmp");
    writeText(existing, "precious");
    const std::string small[] = {"--bitmap-width", "8", "--bitmap-height", "8"};
    // A folder that does not exist, a folder in place of a file, and an empty name. Each must be
    // quoted in the message, even the empty one, which shows as "".
    for (const std::string& target :
         {dir.file("missing/x.bmp"), dir.path.string(), std::string()}) {
        std::vector<std::string> args = {"--export", target};
        args.insert(args.end(), std::begin(small), std::end(small));
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 1) << target;
        EXPECT_NE(r.err.find("\"" + target + "\""), std::string::npos) << r.err;
    }

    // A folder the user may not write to: as root that needs another user.
    const bool root = ::geteuid() == 0;
    if (root && !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs setpriv to drop root rights";
    }
    std::filesystem::permissions(dir.path, std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
    std::vector<std::string> args;
    if (root) {
        // Root passes permission checks whatever the mode bits say, so the child runs as user
        // 65534. Clearing the supplementary groups keeps it from getting in through one of root's
        // groups. The execute bit lets that user reach names in the folder but not create any.
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    args.insert(args.end(), {FRAVELO_BINARY, "--export", existing});
    args.insert(args.end(), std::begin(small), std::end(small));
    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("\"" + existing + "\": Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(existing) == "precious");
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST(CommandLineExport, InterruptLeavesNoFileBehind) {
    // Both formats are tried, as each must clean up its own unfinished file.
    for (const char* name : {"slow.bmp", "slow.png"}) {
        TempDir dir;
        const std::string file = dir.file(name);
        // A deep boundary view at a high cap takes many seconds; the interrupt comes long before.
        RunningProcess p = StartProcess(
            {FRAVELO_BINARY, "--export", file, "--bitmap-width", "2000", "--bitmap-height", "2000",
             "--center-x", "-0.743643887037151", "--center-y", "0.131825904205330", "--width-x",
             "1e-9", "--height-y", "0.75e-9", "--iterations", "1000000"});
        // Must hold before the kill below: kill() with pid 0 signals the test's own process group,
        // and with -1 every process it may signal.
        ASSERT_GT(p.pid, 0);
        // Gives the program time to start and get into the export before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(p.pid, SIGINT);
        // Waits for the child to end before the folder is counted, so that its cleanup is finished
        // by then.
        const ProcessResult r = WaitProcess(p);
        // 130 is the shell's convention for an interrupt: 128 plus 2, the number of SIGINT.
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_EQ(dir.entryCount(), 0u) << name;
    }
}

TEST(CommandLineExport, ALocationFileIsTheBaseThatOptionsOverride) {
    TempDir dir;
    // Values that no short decimal gives: the file must carry them to the last bit.
    ViewPlace place;
    // The divisor 3.0L makes the whole term extended. It adds 0.000333... to -0.75, which has no
    // finite binary or decimal form, so a location written with too few digits would read back as
    // another number.
    place.centrumX = -0.75L + 1 / 3.0L * 1e-3L;
    place.centrumY = 0.1L / 3;
    place.widthX = 0.5L / 3;
    place.heightY = 0.375L / 7;
    place.maxIterations = 300;
    place.limit = 4.5L / 7;
    place.shift = -3;
    const std::string location = dir.file("spot.location");
    writeText(location, WriteLocation(place));
    // Moves the place into the reference view. The shift does not travel this way, which is why
    // ReferencePicture is given -3 separately.
    auto change = [&](ViewState& v) { MovePlaceInto(place, v); };

    const std::string file = dir.file("spot.bmp");
    ProcessResult r = fravelo({"--export", file, "--location", location, "--bitmap-width", "16",
                               "--bitmap-height", "12"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileHoldsPicture(file, ReferencePicture(16, 12, change, -3)));

    // Three options now stand beside the location. Centre, height and limit must still come from
    // the file, while the width, the iterations and the shift come from the options.
    r = fravelo({"--export", file, "--location", location, "--bitmap-width", "16",
                 "--bitmap-height", "12", "--width-x", "1/4", "--iterations", "50", "--shift",
                 "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bitmap overridden = ReferencePicture(
        16, 12,
        [&](ViewState& v) {
            // The place goes in first and the two overrides after it; the other way round the
            // place would overwrite them.
            change(v);
            v.widthX = 0.25L;
            v.maxIterations = 50;
        },
        5);
    EXPECT_TRUE(FileHoldsPicture(file, overridden));
}

TEST(CommandLineExport, ABadLocationFileWritesNothing) {
    TempDir dir;
    const std::string existing = dir.file("keep.bmp");
    writeText(existing, "precious");
    const std::string bad = dir.file("bad.location");
    writeText(bad, "[Fravelo location]\ncenter-x = 0\nwidthx = 1\n");
    const struct {
        std::string location;
        std::string err;
    } cases[] = {
        {bad, "Line 3: unknown key \"widthx\"\n"},
        {dir.file("none"), "Cannot open \"" + dir.file("none") + "\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = fravelo({"--export", existing, "--location", c.location});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(ReadWholeFile(existing) == "precious");
        // The two entries are keep.bmp and bad.location; a third would be a file left by the
        // failed export.
        EXPECT_EQ(dir.entryCount(), 2u);
    }
    const ProcessResult r = fravelo({"--location", bad});
    EXPECT_EQ(r.exitCode, 2);
    // The missing --export is what gets reported here, although the location file is bad as well.
    EXPECT_NE(r.err.find("these options need --export FILE"), std::string::npos) << r.err;
    const ProcessResult help = fravelo({"--help"});
    EXPECT_NE(help.out.find("--location <FILE>"), std::string::npos);
}

TEST(CommandLineExport, ReplacingAFileFollowsWhatItsNameStandsFor) {
    TempDir dir;
    const std::vector<std::string> small = {"--bitmap-width", "8", "--bitmap-height", "8"};
    // The prefix is a command to run the program through, such as setpriv with its options; empty
    // means a direct start. It is taken by value and grows into the full argument list.
    auto exportTo = [&](const std::string& file, std::vector<std::string> prefix = {}) {
        prefix.insert(prefix.end(), {FRAVELO_BINARY, "--export", file});
        prefix.insert(prefix.end(), small.begin(), small.end());
        return RunProcess(prefix);
    };

    // A link: the file it names gets the picture, the link stays a link.
    writeText(dir.file("target.bmp"), "old");
    // The link's target is relative, so it is resolved from the folder of the link and not from
    // the working directory of the test.
    std::filesystem::create_symlink("target.bmp", dir.path / "link.bmp");
    EXPECT_EQ(exportTo(dir.file("link.bmp")).exitCode, 0);
    // An export that renamed its finished file onto the link's name would replace the link and
    // leave target.bmp with its old text.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.bmp"));
    const auto picture = ReadBmp(dir.file("target.bmp"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 8);

    // A name of 250 characters, which the system allows.
    const std::string longName = dir.file(std::string(246, 'l') + ".bmp");
    // 246 letters and ".bmp" make 250 bytes, and common Linux file systems stop at 255. A
    // temporary name made by adding more than five characters to this one would be refused.
    const ProcessResult longResult = exportTo(longName);
    EXPECT_EQ(longResult.exitCode, 0) << longResult.err;
    EXPECT_TRUE(ReadBmp(longName));
    // The three are target.bmp, link.bmp and the file with the long name.
    EXPECT_EQ(dir.entryCount(), 3u) << "no temporary file left behind";

    // A read-only file in a folder that everybody may write: the rename would be allowed.
    const bool root = ::geteuid() == 0;
    if (root && !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs setpriv to drop root rights";
    }
    // Renaming or replacing a file needs write permission on the folder, not on the file. With the
    // folder open to everybody, only a check of the file itself can keep the locked one.
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    const std::string locked = dir.file("locked.bmp");
    // Written before the mode is set to read-only, as a test not run by root could not write it
    // afterwards.
    writeText(locked, "precious");
    ::chmod(locked.c_str(), 0444);
    const ProcessResult r =
        exportTo(locked, root ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534",
                                                         "--regid=65534", "--clear-groups"}
                              : std::vector<std::string>{});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(": Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(locked) == "precious");
    // The three entries from before and locked.bmp.
    EXPECT_EQ(dir.entryCount(), 4u);
}

TEST(CommandLineExport, APngByNameHoldsThePictureAndThePlaceItRendered) {
    TempDir dir;
    const std::vector<std::string> view = {
        "--bitmap-width", "40",  "--bitmap-height", "30", "--center-x", "-0.75", "--width-x", "1/3",
        "--iterations",   "150", "--shift",         "4",  "--quiet"};
    auto exportTo = [&](const std::string& file, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--export", file};
        args.insert(args.end(), more.begin(), more.end());
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    };
    exportTo(dir.file("view.bmp"), view);
    // The ending is in capitals, so this also shows that the choice of format ignores case.
    exportTo(dir.file("view.PNG"), view);
    const auto bmp = ReadBmp(dir.file("view.bmp"));
    ASSERT_TRUE(bmp);

    // FormCreate fills in the defaults, and only the options given above are then changed. The
    // centre's y, the height and the limit therefore have to be in the picture as defaults.
    ViewState rendered;
    rendered.FormCreate();
    rendered.centrumX = -0.75L;
    rendered.widthX = 1 / 3.0L;
    rendered.maxIterations = 150;
    const ViewPlace place = PlaceOf(rendered, 4);
    EXPECT_TRUE(SamePlace(ReadLocationFile(dir.file("view.PNG")), place));

    // The picture's location alone gives the same picture again, as a location file would.
    exportTo(dir.file("again.bmp"),
             {"--location", dir.file("view.PNG"), "--bitmap-width", "40", "--bitmap-height", "30"});
    // Compared byte for byte: a location that lost a digit or the shift could show up here as
    // another picture.
    EXPECT_TRUE(ReadWholeFile(dir.file("again.bmp")) == ReadWholeFile(dir.file("view.bmp")));

    // Names that only look like a PNG's give the bitmap file.
    for (const char* name : {"view.PNG.bak", "view.pngx", "view"}) {
        exportTo(dir.file(name), view);
        // The ending must be exactly that of a PNG: neither ".PNG.bak", nor ".pngx", nor no ending
        // at all counts.
        EXPECT_TRUE(ReadWholeFile(dir.file(name)) == ReadWholeFile(dir.file("view.bmp"))) << name;
    }

    // The skip comes this late so that the checks above run without Python as well; only the look
    // through an independent decoder is lost.
    if (!PillowAvailable()) {
        GTEST_SKIP() << "no Python with Pillow (scripts/test.sh installs python3-pil)";
    }
    const auto png = DecodeWithPillow(dir.file("view.PNG"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mode, "RGB");
    // The same options gave both files, so the PNG must decode to the pixels of the bitmap file.
    EXPECT_EQ(png->pixels, bmp->pixels);
    // Comparing whole maps also rules out a second text entry, not just a wrong one.
    EXPECT_EQ(png->texts,
              (std::map<std::string, std::string>{{kPngLocationKey, WriteLocation(place)}}));
}

TEST(CommandLineExport, RefusedPngExportsLeaveTheOldPicture) {
    TempDir dir;
    const std::string existing = dir.file("keep.png");
    writeText(existing, "precious");
    const std::string refused = "Unable to create bitmap,try smaller size\n";
    const std::vector<std::string> cases[] = {
        {"--bitmap-width", "0"},
        {"--bitmap-width", "2147483647", "--bitmap-height", "2"},  // more than any memory
        // A streamed picture needs one band of rows, not the whole picture, but a band of one
        // row this wide and the encoder's rows still take tens of gigabytes.
        {"--bitmap-width", "2000000000", "--bitmap-height", "3"},
    };
    for (const auto& c : cases) {
        // All of these aim at the existing picture, whose content is checked once after the loop.
        std::vector<std::string> args = {"--export", existing};
        args.insert(args.end(), c.begin(), c.end());
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 1) << c[1];
        EXPECT_EQ(r.err, refused) << c[1];
    }
    EXPECT_TRUE(ReadWholeFile(existing) == "precious");

    // Pictures that give no location: one without it, and one cut short.
    Bitmap dot;
    dot.setSize(1, 1);
    std::string plain;
    // The writer hands its output over through the callback, possibly in several pieces, so each
    // is appended to the string.
    WritePng(dot, "", [&](const void* data, std::size_t size) {
        plain.append(static_cast<const char*>(data), size);
    });
    writeText(dir.file("plain.png"), plain);
    // A PNG starts with 8 bytes of signature, then 4 of length and 4 of type for its header chunk.
    // 20 bytes thus end right after the width, before the height and any pixel data.
    writeText(dir.file("cut.png"), plain.substr(0, 20));
    const std::pair<std::string, std::string> pictures[] = {
        {"plain.png",
         "The picture \"" + dir.file("plain.png") + "\" carries no Fravelo location\n"},
        {"cut.png", "Cannot read the picture \"" + dir.file("cut.png") +
                        "\": the file ends before its pixels\n"},
    };
    // The picture is read as a location here, not as a target. A failure gives exit code 2, as
    // with a bad location file, while a refused size above gave 1.
    for (const auto& [name, err] : pictures) {
        const ProcessResult r = fravelo({"--export", existing, "--location", dir.file(name)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, err);
    }
    EXPECT_TRUE(ReadWholeFile(existing) == "precious");
    // The entries are keep.png, plain.png and cut.png.
    EXPECT_EQ(dir.entryCount(), 3u);

    // A read-only picture in a folder that everybody may write: refused as for a bitmap file.
    const bool root = ::geteuid() == 0;
    if (root && !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs setpriv to drop root rights";
    }
    // As the folder can be written by everybody, the refusal has to come from the mode of the file
    // itself.
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    ::chmod(existing.c_str(), 0444);
    std::vector<std::string> args;
    if (root) {
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    args.insert(args.end(), {FRAVELO_BINARY, "--export", existing, "--bitmap-width", "8",
                             "--bitmap-height", "8"});
    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("\"" + existing + "\": Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(existing) == "precious");
    EXPECT_EQ(dir.entryCount(), 3u);
}

TEST(CommandLineExport, DeepDrawsADeepLocationWithTheDeepRendererAndKeepsEveryDigit) {
    TempDir dir;
    // Next to i, a point of the set's boundary, at a width of 1e-40.
    const std::string centreX = "-0.00000000000000000000000000000000000000001234567890123";
    // The extended type holds about 19 digits, so this value would be rounded to plain 1 there.
    // Only the exact text tells the centre from the point i itself.
    const std::string centreY = "1.00000000000000000000000000000000000000000765432109876";
    const std::string location = dir.file("deep.fravelo");
    writeText(location, "[Fravelo location]\ncenter-x = " + centreX + "\ncenter-y = " + centreY +
                            "\nwidth-x = 1e-40\nheight-y = 7.5e-41\niterations = 300\n"
                            "limit = 1e20\nshift = 5\n");
    const std::vector<std::string> size = {"--bitmap-width", "48", "--bitmap-height", "36"};
    // Each export made through this helper has to succeed. The options in "more" come last, behind
    // the file and the size.
    auto exportTo = [&](const std::string& file, std::vector<std::string> more) {
        std::vector<std::string> args = {"--export", file};
        args.insert(args.end(), size.begin(), size.end());
        args.insert(args.end(), more.begin(), more.end());
        const ProcessResult r = fravelo(args);
        EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    };
    // The same view goes out in both formats: the bitmap file is for comparing pixels, the PNG for
    // the location it carries.
    exportTo(dir.file("deep.bmp"), {"--deep", "--location", location});
    exportTo(dir.file("deep.png"), {"--deep", "--location", location});

    ViewState view;
    view.FormCreate();
    MovePlaceInto(ReadLocationFile(location), view);
    SettleExactCentre(view);
    // The text comes out of SettleExactCentre in a normalised form, with the leading zeros turned
    // into an exponent. At a width of 1e-40 this offset is about an eighth of the picture.
    ASSERT_EQ(view.exactCentreX, "-1.234567890123e-41");
    QuietProgress quiet;
    BuildPalettes();
    // RenderRowsDeep is given the bitmap, the view, the centre and the progress, but no shift, so
    // the palettes and the shift of 5 from the location are set up here before it runs.
    ApplyColourShift(5);
    view.drawState = dsDrawing;
    Bitmap expected;
    expected.setSize(48, 36);
    RenderRowsDeep(expected, view, ExactCentreOf(view), quiet);
    // The range starts at the first row and runs over 48 * 36 = 1728 pixels, the whole picture,
    // which relies on the rows lying one after the other in memory.
    std::set<Colour> colours(expected.row(0), expected.row(0) + 48 * 36);
    EXPECT_GT(colours.size(), 10u) << "filaments of the boundary, not one colour";
    EXPECT_TRUE(FileHoldsPicture(dir.file("deep.bmp"), expected));

    // The picture's location carries every digit, and gives the same picture again.
    ViewState fromPicture;
    // This view did not go through FormCreate, so the values compared below are those the
    // picture's location brought along.
    MovePlaceInto(ReadLocationFile(dir.file("deep.png")), fromPicture);
    SettleExactCentre(fromPicture);
    EXPECT_TRUE(SamePlace(PlaceOf(fromPicture, 5), PlaceOf(view, 5)));
    exportTo(dir.file("again.bmp"), {"--deep", "--location", dir.file("deep.png")});
    EXPECT_TRUE(ReadWholeFile(dir.file("again.bmp")) == ReadWholeFile(dir.file("deep.bmp")));

    // Plain numbers for the centre are read in full; formulas by the extended engine.
    exportTo(dir.file("typed.png"), {"--deep", "--location", location, "--center-y", centreY,
                                     "--center-x", "-1234567890123/1e53"});
    const ViewPlace typed = ReadLocationFile(dir.file("typed.png"));
    // The centre's y was typed as a plain number and must come back character for character.
    EXPECT_EQ(typed.exactCentreY, centreY);
    // The centre's x was typed as a formula, so it is the quotient in extended precision, about
    // -1.23e-41. The same division is done here in long double, so the two can be compared
    // exactly.
    EXPECT_EQ(typed.centrumX, -1234567890123 / 1e53L);

    // Without --deep a location of a deep view is drawn deep all the same: drawn flat, it
    // would be one colour.
    exportTo(dir.file("implied.bmp"), {"--location", location});
    exportTo(dir.file("implied.png"), {"--location", dir.file("deep.png")});
    // Equal bytes mean that leaving out --deep changed nothing, for a location file and for a
    // picture's location alike.
    EXPECT_TRUE(ReadWholeFile(dir.file("implied.bmp")) == ReadWholeFile(dir.file("deep.bmp")));
    EXPECT_TRUE(ReadWholeFile(dir.file("implied.png")) == ReadWholeFile(dir.file("deep.png")));
    // Options beside it that leave the floor give an ordinary view, drawn and written as always.
    exportTo(dir.file("flat.png"),
             {"--location", location, "--width-x", "1e-6", "--height-y", "7.5e-7"});
    // At a width of 1e-6 the view is no longer deep: the exact texts are gone, and the centre is
    // kept as the rounded extended number.
    const ViewPlace flat = ReadLocationFile(dir.file("flat.png"));
    EXPECT_EQ(flat.exactCentreX, "");
    EXPECT_EQ(flat.exactCentreY, "");
    EXPECT_EQ(flat.centrumX, view.centrumX);

    const ProcessResult alone = fravelo({"--deep"});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_NE(alone.err.find("need --export"), std::string::npos) << alone.err;
}

// Extents below extended's range, as plain numbers on the command line or in a location, are
// kept as exact texts: the picture's location carries them, and draws the same picture again.
TEST(CommandLineExport, ExtentsBelowExtendedsRangeTravelExactly) {
    TempDir dir;
    const std::vector<std::string> size = {"--bitmap-width", "8",   "--bitmap-height", "6",
                                           "--iterations",   "200", "--shift",         "0",
                                           "--quiet"};
    // Returns the result instead of checking it, because the last two calls in this test are
    // expected to fail.
    auto exportTo = [&](const std::string& file, std::vector<std::string> more) {
        std::vector<std::string> args = {"--export", file};
        args.insert(args.end(), size.begin(), size.end());
        args.insert(args.end(), more.begin(), more.end());
        return fravelo(args);
    };
    // Outside the set, where every pixel escapes after the same few steps.
    const ProcessResult typed =
        exportTo(dir.file("narrow.png"), {"--center-x", "0.3", "--center-y", "0.01", "--width-x",
                                          "1e-10000", "--height-y", "7.5e-10001"});
    // A failed export would leave no location to read, so the test stops here with the program's
    // message.
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    const ViewPlace place = ReadLocationFile(dir.file("narrow.png"));
    // The smallest positive extended value is about 3.6e-4951, so as a number this width would be
    // 0. It can survive only as text.
    EXPECT_EQ(place.exactWidthX, "1e-10000");
    EXPECT_EQ(place.exactHeightY, "7.5e-10001");

    const ProcessResult again =
        exportTo(dir.file("again.png"), {"--location", dir.file("narrow.png")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Places and file bytes are both compared: the first shows that the exact extents came
    // through, the second that pixels and encoding did too.
    EXPECT_TRUE(SamePlace(ReadLocationFile(dir.file("again.png")), place));
    EXPECT_TRUE(ReadWholeFile(dir.file("again.png")) == ReadWholeFile(dir.file("narrow.png")));

    // The same picture as the deep renderer draws.
    ViewState view;
    view.FormCreate();
    // The place is read from the picture, so the reference is drawn from what the file carries and
    // not from the options that were typed.
    MovePlaceInto(place, view);
    QuietProgress quiet;
    BuildPalettes();
    ApplyColourShift(0);
    view.drawState = dsDrawing;
    Bitmap expected;
    // The size has to match --bitmap-width and --bitmap-height in the common options above.
    expected.setSize(8, 6);
    RenderRowsDeep(expected, view, ExactCentreOf(view), quiet);
    const ProcessResult bmp =
        exportTo(dir.file("again.bmp"), {"--location", dir.file("narrow.png")});
    ASSERT_EQ(bmp.exitCode, 0) << bmp.err;
    EXPECT_TRUE(FileHoldsPicture(dir.file("again.bmp"), expected));
    EXPECT_NE(expected.pixel(0, 0), activePalette[48]);

    // 1e-200000 is about 2^-664386 and so below the limit, while the 1e-10000 used above is about
    // 2^-33219 and well within it.
    const ProcessResult narrowest = exportTo(dir.file("no.png"), {"--width-x", "1e-200000"});
    EXPECT_EQ(narrowest.exitCode, 2);
    EXPECT_EQ(narrowest.err, "The extent is narrower than 2^-400000\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.png")));
    // The same width that works for a single picture is turned down together with --frames, with
    // exit code 2.
    const ProcessResult frames =
        exportTo(dir.file("f%d.png"), {"--width-x", "1e-10000", "--frames", "3"});
    EXPECT_EQ(frames.exitCode, 2);
    EXPECT_NE(frames.err.find("not supported"), std::string::npos) << frames.err;
}

// A centre given with 100,000 digits is rounded to the digits the view needs, and the picture's
// location reads back.
TEST(CommandLineExport, ACentreOf100000DigitsGivesALocationThatReadsBack) {
    TempDir dir;
    // 100001 decimals in all, the 7 and then the threes, passed as a single argument.
    const std::string centreX = "-0.7" + std::string(100000, '3');
    const std::vector<std::string> rest = {"--bitmap-width", "8",     "--bitmap-height", "8",
                                           "--width-x",      "1e-50", "--height-y",      "1e-50",
                                           "--iterations",   "50",    "--quiet"};
    std::vector<std::string> args = {"--export", dir.file("long.png"), "--deep", "--center-x",
                                     centreX};
    args.insert(args.end(), rest.begin(), rest.end());
    const ProcessResult r = fravelo(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ViewPlace place = ReadLocationFile(dir.file("long.png"));
    // A width of 1e-50 across 8 pixels makes a pixel about 1.25e-51 wide, so some fifty decimals
    // and a few spare ones are enough. The other digits must be gone from the location.
    EXPECT_LT(place.exactCentreX.size(), 100u) << place.exactCentreX;
    // 60 characters are the sign, "0.7" and 56 threes, which is 57 decimals. That is finer than a
    // pixel, so the rounding may not touch any digit the view depends on.
    EXPECT_EQ(place.exactCentreX.substr(0, 60), centreX.substr(0, 60));

    // Neither --deep nor the centre, the extents or the iterations are given this time: they have
    // to come from the picture.
    const ProcessResult again =
        fravelo({"--export", dir.file("again.png"), "--location", dir.file("long.png"),
                 "--bitmap-width", "8", "--bitmap-height", "8", "--quiet"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The second picture must carry the same place again, so the rounded centre does not change
    // when it is read and written once more.
    EXPECT_TRUE(SamePlace(ReadLocationFile(dir.file("again.png")), place));
}
