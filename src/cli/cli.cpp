/*
 * Turns the command line into one evaluated formula or one export, and returns the exit code.
 * RunCommandLine parses the options and refuses bad combinations before any work, then passes an
 * ExportRequest, whose formulas are still text, to runExport. That evaluates them through
 * readField, lays them over the starting view and hands an ExportPlan to RunExportPlan. Reading
 * errors travel as exceptions up to runEval or runExport, which print them to stderr. Two pieces
 * of state are global: the user prompt, set only while a field is read, and the interrupt flag,
 * which the signal handler sets and the progress classes read.
 */
#include "cli.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "colourchoice.h"
#include "colouring.h"
#include "decimal.h"
#include "deepzoomer.h"
#include "exitcodes.h"
#include "export.h"
#include "exrfile.h"
#include "farm.h"
#include "imagefile.h"
#include "location.h"
#include "newparser.h"
#include "orbitcache.h"
#include "palette.h"
#include "progressmath.h"
#include "render.h"
#include "threads.h"
#include "zoomvideo.h"

namespace {

// A text that does not compile: the engine's correction prompt, which here cannot be answered.
struct CompileFailure {
    std::string message;
};

// Answers no correction box (there is nobody to ask) and collects the error reports.
class BatchPrompt : public UserPrompt {
  public:
    std::string InputBox(const std::string&, const std::string& prompt,
                         const std::string&) override {
        // Leaves the evaluation at once instead of returning a text as the corrected formula.
        // readField catches it and uses the prompt as the error message.
        throw CompileFailure{prompt};
    }
    void MessageBox(const std::string& caption, const std::string& text) override {
        // Unlike InputBox this returns, so an evaluation can come back with a value although it
        // reported an error. readField therefore looks at the reports before it trusts the value.
        reports.push_back(caption + "\n" + text);
    }
    std::vector<std::string> reports;
};

// Why a field could not be read, with the exit code that goes with it.
struct FieldFailure {
    int exitCode;
    std::string message;
};

enum class FieldKind { Real, Integer };

// Only the member that matches the requested FieldKind is filled; the other stays 0.
struct FieldValue {
    Extended real = 0;
    std::int32_t integer = 0;
};

// Reads one field as the desktop reads it; a failed evaluation or a fault is a FieldFailure.
FieldValue readField(const std::string& text, FieldKind kind, int evaluationFailedCode) {
    BatchPrompt prompt;
    SetUserPrompt(&prompt);
    // Takes the prompt out of the engine on every way out, exceptions included. It is declared
    // after prompt and so destroyed before it, which means that the engine is never left with a
    // pointer to a dead object.
    struct Restore {
        ~Restore() { SetUserPrompt(nullptr); }
    } restore;
    FieldValue value;
    try {
        if (kind == FieldKind::Real) {
            value.real = EvalReal(text);
        } else {
            value.integer = EvalInteger(text);
        }
    } catch (const CompileFailure& failure) {
        // CompileFailure does not derive from std::exception, so it needs this handler of its own.
        // A text that does not compile is bad input, whatever code the caller passed for a failed
        // evaluation.
        throw FieldFailure{kBadInput, failure.message};
    } catch (const std::exception& error) {
        throw FieldFailure{kFailed, error.what()};
    }
    if (!prompt.reports.empty()) {
        std::string all;
        for (const auto& report : prompt.reports) {
            all += report;
        }
        // The caller chooses the code for this case: --eval passes kFailed, the fields of an
        // export pass kBadInput.
        throw FieldFailure{evaluationFailedCode, all};
    }
    return value;
}

// The type that a signal handler may write. Nothing here sets it back to 0, so one interrupt holds
// for the rest of the run.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

// The progress of an export on a terminal: one line, rewritten in place.
class TerminalProgress : public ProgressReport {
  public:
    explicit TerminalProgress(bool visible) : visible_(visible) {}

    void nulstelling() override {
        // An interrupt that arrives between two pictures is not lost by this reset: the
        // interrupted flag stays set, and the next updateinfovalue raises breakRequested again.
        breakRequested = 0;
        start_ = MonotonicSeconds();
        lastPercent_ = 0;
        estimate_.clear();
        draw();
    }
    void updateinfovalue(float fraction) override {
        progressFraction = fraction;
        // The handler only sets its flag; the request to stop is passed on here, in ordinary code,
        // when the computation next reports its progress.
        if (interrupted) {
            breakRequested = 1;
        }
        const std::int32_t percent = ProgressPercent(fraction);
        // Redraws only when the whole percent changes, so frequent reports do not flood the
        // terminal. The remaining time is therefore also recomputed only then.
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            const std::string estimate =
                RemainingTimeText(fraction, WholeSecondsBetween(start_, MonotonicSeconds()));
            // An empty text means that there is no new estimate; the last one stays on the line.
            if (!estimate.empty()) {
                estimate_ = estimate;
            }
            draw();
        }
    }
    void finish() {
        if (visible_) {
            // Returns to the start of the line and erases it without a newline, so that the next
            // message begins on a clean line.
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
        }
    }

  private:
    void draw() {
        if (!visible_) {
            return;
        }
        std::fprintf(stderr, "\r%3d%%", int(lastPercent_));
        if (!estimate_.empty()) {
            std::fprintf(stderr, "  Remaining time %s", estimate_.c_str());
        }
        // Erases what an earlier, longer line left behind the new text, for example when the
        // remaining time gets shorter.
        std::fputs("\x1b[K", stderr);
        std::fflush(stderr);
    }

    bool visible_;
    double start_ = 0;
    std::int32_t lastPercent_ = 0;
    std::string estimate_;
};

// Only the value goes to stdout, so a script can read it; error messages go to stderr.
int runEval(const std::string& text) {
    try {
        const Extended value = readField(text, FieldKind::Real, kFailed).real;
        // 21 significant digits are enough to tell any two 80-bit long double values apart.
        std::printf("%.21Lg\n", value);
        return kDone;
    } catch (const FieldFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return failure.exitCode;
    }
}

// The options that take a formula stay text here, since runExport evaluates them. The plain whole
// numbers, such as frames, tiles and fps, were already checked by RunCommandLine and are stored as
// numbers.
struct ExportRequest {
    std::string file;
    std::string bitmapWidth = "640";
    std::string bitmapHeight = "512";
    // A location file gives the starting values in place of the viewer's defaults.
    std::optional<std::string> location;
    // Fields left out keep the starting values; a field given empty reads as 0, as in a dialog.
    std::optional<std::string> centerX, centerY, widthX, heightY, iterations, limit, shift;
    // The colour settings; left out, they keep the location's (bands without one).
    std::optional<std::string> colouring, gradient, cycle, offset, shading, samples;
    bool quiet = false;
    // Deep zoom: the centre at full precision, the deep renderer for a deep view.
    bool deep = false;
    // Frames of a zoom, tiles of a poster, a video (farm.h).
    std::int32_t frames = 0;
    // A formula as well; left out, runExport uses 4.
    std::optional<std::string> zoomStart;
    // Columns and rows are set together and both stay 0 without --tiles.
    std::int32_t tileColumns = 0;
    std::int32_t tileRows = 0;
    std::optional<IndexRange> range;
    bool resume = false;
    std::string video;
    std::int32_t fps = 30;
    // Empty means no cache, which is why RunCommandLine refuses an empty folder name.
    std::string orbitCache;  // a folder for the reference orbits of deep views
};

// The terminal of runExport: the progress line, the interrupt flag and news lines.
class TerminalConsole : public ExportConsole {
  public:
    // The progress line needs a terminal, because its control sequences would clutter a redirected
    // stderr. The lines of note() depend on quiet alone and also reach a file.
    explicit TerminalConsole(bool quiet)
        : quiet_(quiet), progress_(!quiet && ::isatty(STDERR_FILENO)) {}
    ProgressReport& progress() override { return progress_; }
    void finishLine() override { progress_.finish(); }
    // The qualification is needed: inside this class the plain name means this method, not the
    // flag.
    bool interrupted() const override { return ::interrupted != 0; }
    void note(const std::string& text) override {
        if (!quiet_) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }

  private:
    bool quiet_;
    TerminalProgress progress_;
};

// Builds the view in layers: the viewer's defaults, then the location file, then the single
// options, so that a later layer overrides an earlier one. The picture size comes last, because
// its errors are reported differently. Nothing is rendered until all the fields have been read.
int runExport(const ExportRequest& request) {
    ViewState view;
    view.FormCreate();
    BuildPalettes();
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<std::int32_t> shift;
    Extended zoomStart = 4;
    bool deep = request.deep;
    if (request.location) {
        try {
            const ViewPlace place = ReadLocationFile(*request.location);
            MovePlaceInto(place, view);
            // Only remembered for now: a --shift option may still replace it, and the shift is
            // applied once, after the fields are read.
            shift = place.shift;
            // A location of a deep view is drawn deep wherever it goes: drawn flat, its picture
            // would be one colour.
            deep = deep || IsDeepView(view);
        } catch (const LocationError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return kBadInput;
        }
    }
    try {
        // The order in which the desktop reads its fields.
        if (request.shift) {
            shift = readField(*request.shift, FieldKind::Integer, kBadInput).integer;
        }
        // An option left out does not touch its target, so the value from the defaults or the
        // location stays.
        auto real = [](const std::optional<std::string>& text, Extended& into) {
            if (text) {
                into = readField(*text, FieldKind::Real, kBadInput).real;
            }
        };
        if (request.iterations) {
            view.maxIterations =
                readField(*request.iterations, FieldKind::Integer, kBadInput).integer;
        }
        real(request.limit, view.limit);
        // With deep zoom a plain number is also the centre's exact text.
        auto centre = [&](const std::optional<std::string>& text, Extended& into,
                          std::string& exact) {
            // The rounded value and the exact text must change together. A plain number such as
            // -0.75 is kept as its text too; a formula such as -3/4 clears the text, otherwise the
            // exact centre of a location would survive beside the new value.
            if (text) {
                into = readField(*text, FieldKind::Real, kBadInput).real;
                Extended plain = 0;
                exact = ReadPlainNumber(*text, plain) ? *text : std::string();
            }
        };
        centre(request.centerX, view.centrumX, view.exactCentreX);
        centre(request.centerY, view.centrumY, view.exactCentreY);
        // An extent below extended's range given as a plain number is kept as its text.
        auto extent = [](const std::optional<std::string>& text, Extended& into,
                         std::string& exact) {
            // Follows the same rule as the centre: a formula clears the exact text that a location
            // may have brought. An exact extent that remains turns on the deep renderer further
            // down.
            if (text) {
                into = readField(*text, FieldKind::Real, kBadInput).real;
                Extended plain = 0;
                exact = ReadPlainNumber(*text, plain) ? ExactExtent(*text, into) : std::string();
            }
        };
        extent(request.widthX, view.widthX, view.exactWidthX);
        extent(request.heightY, view.heightY, view.exactHeightY);
        real(request.zoomStart, zoomStart);
        // Reached with the option's shift, or else the location's; without either, no shift is
        // applied.
        if (shift) {
            ApplyColourShift(*shift);
        }
        ColourSettings& colours = view.colours;
        if (request.colouring) {
            colours.colouring = ColouringNamed(*request.colouring);
        }
        if (request.gradient) {
            colours.gradient = GradientNamedOrRead(*request.gradient);
        }
        if (request.cycle) {
            const Extended cycle = readField(*request.cycle, FieldKind::Real, kBadInput).real;
            // Written as a negated range so that a NaN, for which every comparison is false, is
            // refused too. The upper bound keeps the conversion to double finite, since a double
            // ends near 1.8e308.
            if (!(cycle > 0 && cycle < 1e300L)) {
                throw FieldFailure{kBadInput, "The cycle must be above 0"};
            }
            colours.cycle = double(cycle);
        }
        if (request.offset) {
            const Extended offset = readField(*request.offset, FieldKind::Real, kBadInput).real;
            // An offset may be negative or 0, so only its magnitude is limited; the negated test
            // refuses a NaN here as well.
            if (!(std::fabs(offset) < 1e300L)) {
                throw FieldFailure{kBadInput, "The offset is out of range"};
            }
            colours.offset = double(offset);
        }
        if (request.shading) {
            ApplyShadingNamed(*request.shading, colours);
        }
        if (request.samples) {
            colours.samples = readField(*request.samples, FieldKind::Integer, kBadInput).integer;
            if (colours.samples < 1 || colours.samples > 4) {
                throw FieldFailure{kBadInput, "The samples per pixel must be 1, 2, 3 or 4"};
            }
        }
    } catch (const std::runtime_error& error) {
        // A colour choice or a gradient file that cannot be taken.
        std::fprintf(stderr, "%s\n", error.what());
        return kBadInput;
    } catch (const FieldFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        // A fault during evaluation, which readField marks as kFailed, counts as bad input for
        // these fields. The picture size below keeps kFailed instead.
        return failure.exitCode == kFailed ? kBadInput : failure.exitCode;
    }
    // The size has a try block of its own because a fault here gets a fixed message and keeps its
    // exit code, while a text that does not compile still shows its own message.
    try {
        width = readField(request.bitmapWidth, FieldKind::Integer, kBadInput).integer;
        height = readField(request.bitmapHeight, FieldKind::Integer, kBadInput).integer;
    } catch (const FieldFailure& failure) {
        // A size that does not fit 64 bits is a size the program refuses.
        std::fprintf(stderr, "%s\n",
                     failure.exitCode == kFailed ? kSizeRefused : failure.message.c_str());
        return failure.exitCode;
    }

    // Tested only after location and options are merged, since either can bring in an exact extent
    // or clear it.
    if (view.HasExactExtents()) {
        // Only the deep renderer draws a view narrower than extended's range.
        if (request.frames > 0 || !request.video.empty()) {
            std::fprintf(stderr, "%s\n", kNoFramesOfNarrowViews);
            return kBadInput;
        }
        deep = true;
    }
    ExportPlan plan;
    plan.file = request.file;
    // Copied after all the overrides, so the plan holds the final view; later changes to view
    // would not reach it.
    plan.view = view;
    plan.shift = shift;
    plan.width = width;
    plan.height = height;
    plan.deep = deep;
    plan.resume = request.resume;
    plan.frames = request.frames;
    plan.zoomStart = zoomStart;
    plan.tileColumns = request.tileColumns;
    plan.tileRows = request.tileRows;
    plan.range = request.range;
    plan.video = request.video;
    plan.fps = request.fps;

    // Installed only now, so an interrupt while the fields are read still ends the program in the
    // default way. From here on a signal just sets the flag, and the export has to notice it. With
    // no flags set, the handler stays installed after the first signal, so a second one does not
    // kill the process either.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    // Declared at this level because the plan keeps a plain pointer to the folder object, which
    // has to live until RunExportPlan returns.
    std::optional<OrbitCacheFolder> orbitCache;
    if (!request.orbitCache.empty()) {
        // These messages go straight to stderr and not through the console, so --quiet does not
        // silence them.
        orbitCache.emplace(request.orbitCache, [](const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        });
        plan.orbitStore = &*orbitCache;
    }

    TerminalConsole console(request.quiet);
    return RunExportPlan(plan, console);
}

// Reports a wrong use of the options and returns the code to exit with, so that a check can print
// and leave in one statement.
int usageError(const QString& message) {
    std::fprintf(stderr, "fravelo: %s\nTry 'fravelo --help' for more information.\n",
                 message.toLocal8Bit().constData());
    return kBadInput;
}

}  // namespace

bool WantsCommandLine(int argc, char**) {
    // argc counts the program name, so 1 means that no argument was given.
    return argc > 1;
}

// The checks run in a fixed order: syntax, help and version, --eval, then the rules between the
// export options. Each failed check returns at once with a usage error, so later steps can rely on
// the earlier ones.
int RunCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // The program name at index 0 has to stay, because the parser skips the first entry of the
        // list.
        arguments << QString::fromLocal8Bit(argv[i]);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Fravelo, a viewer of the Mandelbrot set. Without arguments it opens the desktop "
        "viewer.\nEvery value may be a number or a formula, as in the Options dialog.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption version("version", "Show the version.");
    const QCommandLineOption eval("eval", "Print the value of TEXT as a field reads it.", "TEXT");
    const QCommandLineOption exportFile(
        "export",
        "Render the region into FILE: a PNG picture that carries the location when "
        "the name ends in .png, raw data (channels N, NF and DE, and the location) in an "
        "OpenEXR file when it ends in .exr, else a BMP file.",
        "FILE");
    const QCommandLineOption bitmapWidth("bitmap-width", "Picture width in pixels (640).", "N");
    const QCommandLineOption bitmapHeight("bitmap-height", "Picture height in pixels (512).", "N");
    const QCommandLineOption centerX("center-x", "Real part of the centre (-0.3).", "X");
    const QCommandLineOption centerY("center-y", "Imaginary part of the centre (0).", "Y");
    const QCommandLineOption widthX("width-x", "Extent along the real axis (4).", "W");
    const QCommandLineOption heightY("height-y", "Extent along the imaginary axis (3).", "H");
    const QCommandLineOption iterations("iterations", "Iteration cap (200).", "N");
    const QCommandLineOption limit("limit", "Escape limit for |z|^2 (1e20).", "L");
    const QCommandLineOption shift("shift", "Colour shift (none).", "S");
    const QCommandLineOption location(
        "location",
        "Start from the location saved in FILE, a location file or a PNG picture that carries one; "
        "the options given beside it override its values.",
        "FILE");
    const QCommandLineOption colouring(
        "colouring",
        "bands (the 48 bands of the palette) or smooth (a gradient over the smooth "
        "escape count).",
        "MODE");
    const QCommandLineOption gradient(
        "gradient",
        QString::fromStdString("The smooth colouring's gradient: a GIMP gradient (.ggr) or palette "
                               "(.gpl) file, or one of " +
                               BuiltInGradientNames() + " (hue-cycle)."),
        "FILE|NAME");
    const QCommandLineOption cycle("cycle", "Escape steps per cycle of the gradient (48).",
                                   "STEPS");
    const QCommandLineOption offset("offset",
                                    "Where the gradient's cycle starts, as a fraction of "
                                    "it (0).",
                                    "X");
    const QCommandLineOption shading(
        "shading",
        "none, distance (darkens by the distance estimate), relief (lights the picture "
        "as a surface) or distance,relief.",
        "KIND");
    const QCommandLineOption samples(
        "samples", "Samples per pixel along each side, averaged in linear light: 1, 2, 3 or 4 (1).",
        "N");
    const QCommandLineOption quiet("quiet", "Show no progress.");
    const QCommandLineOption deep(
        "deep",
        "Deep zoom: the centre is read and kept at full precision (a plain number given for "
        "--center-x or --center-y, or a location's centre), a region past the zoom floor of clicks "
        "is drawn by the deep renderer, and a PNG picture's location carries every digit. A "
        "--location whose view is past the floor implies it.");
    const QCommandLineOption frames(
        "frames",
        "A zoom of N frames: the last is the region given, the first has the width of "
        "--zoom-start; FILE holds one number field (frames/f%05d.png) for the frame number.",
        "N");
    const QCommandLineOption frame("frame", "Export only frame K, or frames K1 to K2 (0-based).",
                                   "K|K1-K2");
    const QCommandLineOption zoomStart("zoom-start", "Width of the zoom's first frame (4).", "W");
    const QCommandLineOption tiles(
        "tiles",
        "Split the picture into C columns and R rows of tiles, tile K = row * C + column; FILE "
        "holds one number field (tiles/t%03d.png) for the tile number.",
        "C,R");
    const QCommandLineOption tile("tile", "Export only tile K, or tiles K1 to K2.", "K|K1-K2");
    const QCommandLineOption resume(
        "resume",
        "Skip every PNG picture that is already complete and shows the same location (and frame "
        "or tile).");
    const QCommandLineOption threads(
        "threads", "Compute on N threads (the CPUs this process may run on).", "N");
    const QCommandLineOption video(
        "video",
        "Render the --frames of the zoom and encode them into the MP4 video FILE (ffmpeg).",
        "FILE");
    const QCommandLineOption fps("fps", "Frames per second of the video (30).", "F");
    const QCommandLineOption orbitCache(
        "orbit-cache",
        "Keep the reference orbits of deep views as files in the folder DIR (made when missing) "
        "and take them from there: the pictures of one deep view (the tiles of a poster, a frame "
        "drawn again, another size or colouring) compute its orbit once, also on machines that "
        "share the folder. A damaged or foreign file is computed again and replaced.",
        "DIR");
    parser.addOptions({help,      version,   eval,      exportFile, bitmapWidth, bitmapHeight,
                       centerX,   centerY,   widthX,    heightY,    iterations,  limit,
                       shift,     location,  colouring, gradient,   cycle,       offset,
                       shading,   samples,   quiet,     deep,       frames,      frame,
                       zoomStart, tiles,     tile,      resume,     threads,     video,
                       fps,       orbitCache});

    // parse() reports an error through its result, where process() would end the program itself;
    // this way the exit code stays with the caller.
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError("unexpected argument '" + parser.positionalArguments().first() + "'");
    }
    if (parser.isSet(help)) {
        // Keeps only the option list of Qt's help, the part after its heading, since the usage
        // lines and the description are printed here in their own form.
        const QString options = parser.helpText().section("Options:", 1);
        std::printf(
            "Usage: fravelo [--eval TEXT | --export FILE [options] | --video FILE --frames N "
            "[options]]\n\n%s\n\nOptions:%s",
            parser.applicationDescription().toLocal8Bit().constData(),
            options.toLocal8Bit().constData());
        return kDone;
    }
    if (parser.isSet(version)) {
        std::printf("fravelo %s\n", FRAVELO_VERSION);
        return kDone;
    }
    // Every option that makes sense only with an export belongs in this list. One that is missing
    // would be silently ignored beside --eval, and given alone it would be answered with "nothing
    // to do".
    const QList<QCommandLineOption> exportOnly = {
        bitmapWidth, bitmapHeight, centerX,  centerY, widthX,  heightY,   iterations,
        limit,       shift,        location, quiet,   deep,    frames,    frame,
        zoomStart,   tiles,        tile,     resume,  threads, fps,       colouring,
        gradient,    cycle,        offset,   shading, samples, orbitCache};
    const bool anyExportOption = std::any_of(exportOnly.begin(), exportOnly.end(),
                                             [&](const auto& o) { return parser.isSet(o); });
    if (parser.isSet(eval)) {
        if (parser.isSet(exportFile) || parser.isSet(video) || anyExportOption) {
            return usageError("--eval takes no other option");
        }
        return runEval(parser.value(eval).toStdString());
    }
    if (parser.isSet(exportFile) && parser.isSet(video)) {
        return usageError("--export and --video cannot be used together");
    }
    if (!parser.isSet(exportFile) && !parser.isSet(video)) {
        return usageError(anyExportOption ? "these options need --export FILE" : "nothing to do");
    }
    for (const auto& option :
         {eval,      exportFile, bitmapWidth, bitmapHeight, centerX,  centerY,   widthX,
          heightY,   iterations, limit,       shift,        location, frames,    frame,
          zoomStart, tiles,      tile,        threads,      video,    fps,       colouring,
          gradient,  cycle,      offset,      shading,      samples,  orbitCache}) {
        // The parser would quietly use the last of several values. Options without a value, such
        // as --quiet, are not in the list, as repeating them changes nothing.
        if (parser.values(option).size() > 1) {
            return usageError("--" + option.names().first() + " is given more than once");
        }
    }
    ExportRequest request;
    // File names are converted to the local encoding, in which they are opened, while formulas and
    // names become UTF-8. With --video instead of --export this stays empty.
    request.file = parser.value(exportFile).toLocal8Bit().toStdString();
    // Works for plain and optional strings alike. An option left out keeps the default, but one
    // given with an empty text does set it, and the two cases differ for an optional field.
    auto text = [&](const QCommandLineOption& o, auto& into) {
        if (parser.isSet(o)) {
            into = parser.value(o).toStdString();
        }
    };
    text(bitmapWidth, request.bitmapWidth);
    text(bitmapHeight, request.bitmapHeight);
    text(centerX, request.centerX);
    text(centerY, request.centerY);
    text(widthX, request.widthX);
    text(heightY, request.heightY);
    text(iterations, request.iterations);
    text(limit, request.limit);
    text(shift, request.shift);
    text(colouring, request.colouring);
    text(cycle, request.cycle);
    text(offset, request.offset);
    text(shading, request.shading);
    text(samples, request.samples);
    // May name a file, so it takes the local encoding and not the helper above.
    if (parser.isSet(gradient)) {
        request.gradient = parser.value(gradient).toLocal8Bit().toStdString();
    }
    if (parser.isSet(location)) {
        request.location = parser.value(location).toLocal8Bit().toStdString();
    }
    request.quiet = parser.isSet(quiet);
    request.deep = parser.isSet(deep);

    // Frames, tiles, video and threads: plain whole numbers, checked before any work.
    const auto whole = [&](const QCommandLineOption& o,
                           std::int32_t least) -> std::optional<std::int32_t> {
        bool ok = false;
        const QString text = parser.value(o);
        const qlonglong value = text.toLongLong(&ok);
        // toLongLong alone would accept blanks around the number and a leading plus, so " 5" and
        // "+5" are refused separately. The range is tested in 64 bits before the cast: 3000000000
        // is refused and not wrapped to a negative number.
        if (!ok || value < least || value > INT32_MAX || text.trimmed() != text ||
            text.startsWith('+')) {
            return std::nullopt;
        }
        return std::int32_t(value);
    };
    if (parser.isSet(frames)) {
        const auto n = whole(frames, 1);
        if (!n) {
            return usageError("--frames takes a whole number of at least 1");
        }
        request.frames = *n;
    }
    if (parser.isSet(tiles)) {
        const auto grid = ParseTileGrid(parser.value(tiles).toStdString());
        if (!grid) {
            return usageError("--tiles takes C,R: two whole numbers of at least 1, such as 4,3");
        }
        request.tileColumns = grid->first;
        request.tileRows = grid->second;
    }
    // This exclusion lets --frame and --tile share the one range field of the request.
    if (parser.isSet(frames) && parser.isSet(tiles)) {
        return usageError("--frames and --tiles cannot be used together");
    }
    // Each pair is an option and the one it depends on. As --frames and --tiles exclude each
    // other, at most one pass can get as far as setting the range.
    for (const auto& [option, needs] : {std::pair{frame, frames}, std::pair{tile, tiles}}) {
        if (!parser.isSet(option)) {
            continue;
        }
        if (!parser.isSet(needs)) {
            return usageError("--" + option.names().first() + " needs --" + needs.names().first());
        }
        request.range = ParseIndexRange(parser.value(option).toStdString());
        if (!request.range) {
            return usageError("--" + option.names().first() +
                              " takes K or K1-K2, whole numbers from 0 with K1 <= K2");
        }
    }
    if (parser.isSet(zoomStart) && !parser.isSet(frames)) {
        return usageError("--zoom-start needs --frames");
    }
    if (parser.isSet(video)) {
        if (!parser.isSet(frames) || parser.isSet(frame) || parser.isSet(resume)) {
            return usageError("--video takes --frames N and renders every frame");
        }
        request.video = parser.value(video).toLocal8Bit().toStdString();
    }
    if (parser.isSet(fps)) {
        const auto f = whole(fps, 1);
        // One message covers all three cases: no --video, not a whole number, or above 1000. The
        // order matters, since f may be read only once it is known to hold a value.
        if (!parser.isSet(video) || !f || *f > 1000) {
            return usageError("--fps takes a whole number from 1 to 1000 and needs --video");
        }
        request.fps = *f;
    }
    if (parser.isSet(threads)) {
        const auto n = whole(threads, 1);
        if (!n || *n > 4096) {
            return usageError("--threads takes a whole number from 1 to 4096");
        }
        // Set outside the request, directly for the renderer, and so before runExport starts any
        // work.
        SetRenderThreads(*n);
    }
    // A width and not a count, so it may be a formula: it passes as text and runExport evaluates
    // it.
    text(zoomStart, request.zoomStart);
    request.resume = parser.isSet(resume);
    if (parser.isSet(orbitCache)) {
        request.orbitCache = parser.value(orbitCache).toLocal8Bit().toStdString();
        if (request.orbitCache.empty()) {
            return usageError("--orbit-cache takes the name of a folder");
        }
    }
    return runExport(request);
}
