#include "cli.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "decimal.h"
#include "deepzoomer.h"
#include "export.h"
#include "imagefile.h"
#include "location.h"
#include "newparser.h"
#include "palette.h"
#include "progressmath.h"
#include "render.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;
constexpr int kInterrupted = 130;

const char* const kSizeRefused = "Unable to create bitmap,try smaller size";

// A text that does not compile: the engine's correction prompt, which here cannot be answered.
struct CompileFailure {
    std::string message;
};

// Answers no correction box (there is nobody to ask) and collects the error reports.
class BatchPrompt : public UserPrompt {
  public:
    std::string InputBox(const std::string&, const std::string& prompt,
                         const std::string&) override {
        throw CompileFailure{prompt};
    }
    void MessageBox(const std::string& caption, const std::string& text) override {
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

struct FieldValue {
    Extended real = 0;
    std::int32_t integer = 0;
};

// Reads one field as the desktop reads it; a failed evaluation or a fault is a FieldFailure.
FieldValue readField(const std::string& text, FieldKind kind, int evaluationFailedCode) {
    BatchPrompt prompt;
    SetUserPrompt(&prompt);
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
        throw FieldFailure{kBadInput, failure.message};
    } catch (const std::exception& error) {
        throw FieldFailure{kFailed, error.what()};
    }
    if (!prompt.reports.empty()) {
        std::string all;
        for (const auto& report : prompt.reports) {
            all += report;
        }
        throw FieldFailure{evaluationFailedCode, all};
    }
    return value;
}

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

// The progress of an export on a terminal: one line, rewritten in place.
class TerminalProgress : public ProgressReport {
  public:
    explicit TerminalProgress(bool visible) : visible_(visible) {}

    void nulstelling() override {
        breakRequested = 0;
        start_ = MonotonicSeconds();
        lastPercent_ = 0;
        estimate_.clear();
        draw();
    }
    void updateinfovalue(float fraction) override {
        progressFraction = fraction;
        if (interrupted) {
            breakRequested = 1;
        }
        const std::int32_t percent = ProgressPercent(fraction);
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            const std::string estimate =
                RemainingTimeText(fraction, WholeSecondsBetween(start_, MonotonicSeconds()));
            if (!estimate.empty()) {
                estimate_ = estimate;
            }
            draw();
        }
    }
    void finish() {
        if (visible_) {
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
        std::fputs("\x1b[K", stderr);
        std::fflush(stderr);
    }

    bool visible_;
    double start_ = 0;
    std::int32_t lastPercent_ = 0;
    std::string estimate_;
};

int runEval(const std::string& text) {
    try {
        const Extended value = readField(text, FieldKind::Real, kFailed).real;
        std::printf("%.21Lg\n", value);
        return kDone;
    } catch (const FieldFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return failure.exitCode;
    }
}

struct ExportRequest {
    std::string file;
    std::string bitmapWidth = "640";
    std::string bitmapHeight = "512";
    // A location file gives the starting values in place of the viewer's defaults.
    std::optional<std::string> location;
    // Fields left out keep the starting values; a field given empty reads as 0, as in a dialog.
    std::optional<std::string> centerX, centerY, widthX, heightY, iterations, limit, shift;
    bool quiet = false;
    // Deep zoom: the centre at full precision, the deep renderer for a deep view.
    bool deep = false;
};

int runExport(const ExportRequest& request) {
    ViewState view;
    view.FormCreate();
    BuildPalettes();
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<std::int32_t> shift;
    bool deep = request.deep;
    if (request.location) {
        try {
            const ViewPlace place = ReadLocationFile(*request.location);
            MovePlaceInto(place, view);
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
            if (text) {
                into = readField(*text, FieldKind::Real, kBadInput).real;
                Extended plain = 0;
                exact = ReadPlainNumber(*text, plain) ? *text : std::string();
            }
        };
        centre(request.centerX, view.centrumX, view.exactCentreX);
        centre(request.centerY, view.centrumY, view.exactCentreY);
        real(request.widthX, view.widthX);
        real(request.heightY, view.heightY);
        if (shift) {
            ApplyColourShift(*shift);
        }
    } catch (const FieldFailure& failure) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return failure.exitCode == kFailed ? kBadInput : failure.exitCode;
    }
    try {
        width = readField(request.bitmapWidth, FieldKind::Integer, kBadInput).integer;
        height = readField(request.bitmapHeight, FieldKind::Integer, kBadInput).integer;
    } catch (const FieldFailure& failure) {
        // A size that does not fit 64 bits is a size the program refuses.
        std::fprintf(stderr, "%s\n",
                     failure.exitCode == kFailed ? kSizeRefused : failure.message.c_str());
        return failure.exitCode;
    }

    DeepZoomer deepZoomer;
    if (deep) {
        deepZoomer.Settle(view);
    } else {
        view.exactCentreX.clear();
        view.exactCentreY.clear();
    }
    // The place as rendered, shift included, for a picture's location.
    const ViewPlace place = PlaceOf(view, shift);
    Bitmap bitmap;
    try {
        if (!ExportSizeFits(width, height, AvailableMemory(), ImageFormatFor(request.file))) {
            throw std::bad_alloc();
        }
        bitmap.setSize(width, height);
    } catch (const std::exception&) {
        std::fprintf(stderr, "%s\n", kSizeRefused);
        return kFailed;
    }

    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    TerminalProgress progress(!request.quiet && ::isatty(STDERR_FILENO));
    view.drawState = dsDrawing;
    try {
        if (deep) {
            deepZoomer.Render(bitmap, view, progress);
        } else {
            RenderRows(bitmap, view, progress);
        }
    } catch (const std::bad_alloc&) {
        progress.finish();
        std::fprintf(stderr, "%s\n", kSizeRefused);
        return kFailed;
    }
    progress.finish();
    if (interrupted) {
        std::fprintf(stderr, "Interrupted: no file written\n");
        return kInterrupted;
    }

    // A signal that arrives while the file is written waits until it is complete.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &block, &previous);
    int code = kDone;
    try {
        SaveImageFile(bitmap, request.file, place);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s\n", kSizeRefused);
        code = kFailed;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        code = kFailed;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

int usageError(const QString& message) {
    std::fprintf(stderr, "fravelo: %s\nTry 'fravelo --help' for more information.\n",
                 message.toLocal8Bit().constData());
    return kBadInput;
}

}  // namespace

bool WantsCommandLine(int argc, char**) {
    return argc > 1;
}

int RunCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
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
        "the name ends in .png, else a BMP file.",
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
    const QCommandLineOption quiet("quiet", "Show no progress.");
    const QCommandLineOption deep(
        "deep",
        "Deep zoom: the centre is read and kept at full precision (a plain number given for "
        "--center-x or --center-y, or a location's centre), a region past the zoom floor of clicks "
        "is drawn by the deep renderer, and a PNG picture's location carries every digit. A "
        "--location whose view is past the floor implies it.");
    parser.addOptions({help, version, eval, exportFile, bitmapWidth, bitmapHeight, centerX, centerY,
                       widthX, heightY, iterations, limit, shift, location, quiet, deep});

    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError("unexpected argument '" + parser.positionalArguments().first() + "'");
    }
    if (parser.isSet(help)) {
        const QString options = parser.helpText().section("Options:", 1);
        std::printf("Usage: fravelo [--eval TEXT | --export FILE [options]]\n\n%s\n\nOptions:%s",
                    parser.applicationDescription().toLocal8Bit().constData(),
                    options.toLocal8Bit().constData());
        return kDone;
    }
    if (parser.isSet(version)) {
        std::printf("fravelo %s\n", FRAVELO_VERSION);
        return kDone;
    }
    const QList<QCommandLineOption> exportOnly = {bitmapWidth, bitmapHeight, centerX,    centerY,
                                                  widthX,      heightY,      iterations, limit,
                                                  shift,       location,     quiet,      deep};
    const bool anyExportOption = std::any_of(exportOnly.begin(), exportOnly.end(),
                                             [&](const auto& o) { return parser.isSet(o); });
    if (parser.isSet(eval)) {
        if (parser.isSet(exportFile) || anyExportOption) {
            return usageError("--eval takes no other option");
        }
        return runEval(parser.value(eval).toStdString());
    }
    if (!parser.isSet(exportFile)) {
        return usageError(anyExportOption ? "these options need --export FILE" : "nothing to do");
    }
    for (const auto& option : {eval, exportFile, bitmapWidth, bitmapHeight, centerX, centerY,
                               widthX, heightY, iterations, limit, shift, location}) {
        if (parser.values(option).size() > 1) {
            return usageError("--" + option.names().first() + " is given more than once");
        }
    }
    ExportRequest request;
    request.file = parser.value(exportFile).toLocal8Bit().toStdString();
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
    if (parser.isSet(location)) {
        request.location = parser.value(location).toLocal8Bit().toStdString();
    }
    request.quiet = parser.isSet(quiet);
    request.deep = parser.isSet(deep);
    return runExport(request);
}
