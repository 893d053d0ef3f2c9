/*
 * Turns one ExportPlan into pictures or a video. RunExportPlan checks the plan as a whole, then
 * either hands over to makeVideo or walks the asked range of indexes. For each index, describe
 * works out the path, view, window and texts, complete may let a resumed run skip it, and
 * exportOne draws and writes it. makeVideo sends its frames through the same describe and
 * exportOne into a temporary folder, then runs ffmpeg on them. Exit codes pass up unchanged, and
 * the first one that is not kDone ends the run.
 */
#include "farm.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>

#include "colouring.h"
#include "deepzoomer.h"
#include "exitcodes.h"
#include "export.h"
#include "exrfile.h"
#include "imagefile.h"
#include "location.h"
#include "pngcheck.h"
#include "rawexport.h"
#include "safefile.h"
#include "streamexport.h"

// Handed to posix_spawnp in runEncoder, so ffmpeg runs with this process's environment.
extern char** environ;

namespace {

// The key of the text chunk that names the frame or tile a picture is.
const char* const kPartKey = "Fravelo part";

std::optional<std::int32_t> plainWhole(const std::string& text) {
    // Ten characters hold INT32_MAX and keep std::stoll from overflowing; a sign, a space or an
    // empty text is refused. "2147483648" passes here and fails the comparison below.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long long value = std::stoll(text);
    if (value > INT32_MAX) {
        return std::nullopt;
    }
    return std::int32_t(value);
}

// Where the one number field of a name starts and ends (one past its conversion letter).
struct Field {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The field found here becomes a real printf format in NameForIndex, which passes exactly one int,
// so any other conversion or a second field makes the whole name unusable. In "z%05d.png" the
// field starts at 1 and ends at 5.
std::optional<Field> numberField(const std::string& name) {
    std::optional<Field> found;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            continue;
        }
        // "%%" is skipped as a pair; otherwise its second sign would be taken for the start of a
        // field.
        if (i + 1 < name.size() && name[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < name.size() && std::strchr("-+ #0", name[j]) != nullptr) {
            ++j;
        }
        const std::size_t digits = j;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') {
            ++j;
        }
        // At most two width digits, so a number is padded to 99 characters at most and fits the
        // buffer in NameForIndex. A precision or a length letter fails the test for d, i or u, and
        // a "%" at the end of the name fails the bounds test.
        if (j - digits > 2 || j >= name.size() || std::strchr("diu", name[j]) == nullptr || found) {
            return std::nullopt;
        }
        found = Field{i, j + 1};
        i = j;
    }
    return found;
}

// Does for the text around the field what printf would do, since only the field itself goes
// through snprintf: "100%%" becomes "100%". A single "%" stays as it is.
std::string unescapePercent(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

std::string formatReal(Extended value) {
    char text[64];
    // 21 significant digits tell any two 80-bit values apart, so two different zoom starts cannot
    // give the same part text.
    std::snprintf(text, sizeof text, "%.21Lg", value);
    return text;
}

// One picture to write: a whole picture, a frame or a tile.
struct Output {
    std::string path;
    ViewState view;
    ViewPlace place;
    PixelWindow window;
    // The size of this output's own pixels; for a tile it is smaller than the full size kept in
    // window.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string part;  // the text of the part chunk; empty for a plain export
};

// Takes everything from the plan, the index and the path, so a later run with the same plan can
// describe the same output again and compare it with the file on disk.
Output describe(const ExportPlan& plan, std::int32_t index, const std::string& path) {
    Output out;
    out.path = path;
    out.view = plan.view;
    // The window keeps the full picture's size even for a tile, which only moves column0 and row0.
    out.window = {plan.width, plan.height, 0, 0};
    out.width = plan.width;
    out.height = plan.height;
    if (plan.frames > 0) {
        const ViewState& last = plan.view;
        const Extended width = FrameWidth(plan.zoomStart, last.widthX, index, plan.frames);
        out.view.widthX = width;
        // Every frame keeps the proportions of the last one: with a last view of 0.5 by 0.25, a
        // frame of width 2 gets height 1. The last frame takes its height unchanged, because the
        // division and multiplication could round it.
        out.view.heightY =
            index == plan.frames - 1 ? last.heightY : width * (last.heightY / last.widthX);
        // The zoom start belongs in the text because the last frame has the same view whatever the
        // start was; without it, complete could accept a frame of another zoom.
        out.part = "frame " + std::to_string(index) + " of " + std::to_string(plan.frames) +
                   ", zoom start " + formatReal(plan.zoomStart);
    }
    if (plan.tileColumns > 0) {
        // Tiles are numbered row by row from the top left: with 4 columns, index 6 is column 2 of
        // row 1.
        const std::int32_t i = index % plan.tileColumns;
        const std::int32_t j = index / plan.tileColumns;
        out.window.column0 = SplitStart(i, plan.width, plan.tileColumns);
        out.window.row0 = SplitStart(j, plan.height, plan.tileRows);
        // The size is the distance to the next part's start, so neighbours meet without gap or
        // overlap. 10 pixels in 3 columns start at 0, 3 and 6 and are 3, 3 and 4 wide.
        out.width = SplitStart(i + 1, plan.width, plan.tileColumns) - out.window.column0;
        out.height = SplitStart(j + 1, plan.height, plan.tileRows) - out.window.row0;
        out.part = "tile " + std::to_string(index) + " of " + std::to_string(plan.tileColumns) +
                   "," + std::to_string(plan.tileRows) + ": columns " +
                   std::to_string(out.window.column0) + "-" +
                   std::to_string(out.window.column0 + out.width - 1) + ", rows " +
                   std::to_string(out.window.row0) + "-" +
                   std::to_string(out.window.row0 + out.height - 1) + " of " +
                   std::to_string(plan.width) + " x " + std::to_string(plan.height);
    }
    // Has to follow the frame's width and the tile's size, which the view must already carry, and
    // to precede PlaceOf, which takes the view as it stands then. A plan that is not deep drops
    // the exact centre.
    if (plan.deep && plan.deepBeforeFloor) {
        out.view.fullWidth = out.width;
        out.view.fullHeight = out.height;
        DeepZoomer().Settle(out.view);
    } else if (plan.deep) {
        SettleExactCentre(out.view);
    } else {
        out.view.exactCentreX.clear();
        out.view.exactCentreY.clear();
    }
    out.place = PlaceOf(out.view, plan.shift);
    return out;
}

// Both the PNG export and complete take their texts from here, so a resumed run expects just what
// an export writes.
std::vector<PngText> textsOf(const Output& out) {
    std::vector<PngText> texts{{kPngLocationKey, WriteLocation(out.place)}};
    if (!out.part.empty()) {
        texts.emplace_back(kPartKey, out.part);
    }
    return texts;
}

// True when the output is already there, whole, and shows what it would show again.
bool complete(const Output& out) {
    const std::optional<PngFacts> facts = ReadCompletePng(out.path);
    if (!facts || facts->width != out.width || facts->height != out.height) {
        return false;
    }
    std::map<std::string, std::string> expected;
    for (const auto& [key, text] : textsOf(out)) {
        expected.emplace(key, text);
    }
    // Two texts agree when both are missing or both are equal. A plain picture therefore does not
    // match a file that carries a frame or tile text, while other keys in the file are ignored.
    const auto same = [&](const char* key) {
        const auto a = facts->texts.find(key);
        const auto b = expected.find(key);
        return (a == facts->texts.end()) == (b == expected.end()) &&
               (a == facts->texts.end() || a->second == b->second);
    };
    return same(kPngLocationKey) && same(kPartKey);
}

// Holds SIGINT and SIGTERM while a file is put in place, so that it is complete or not there.
void withSignalsHeld(const std::function<void()>& action) {
    // A signal that arrives meanwhile stays pending and is delivered once the previous mask is
    // back, so it is delayed, not lost.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &block, &previous);
    // The mask has to be restored on a throw as well, or SIGINT and SIGTERM would stay blocked for
    // the rest of the run.
    try {
        action();
    } catch (...) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int refuse(ExportConsole& console, const std::string& message);

// Picks one of three ways by the file name: raw values for EXR, a stream for PNG, a whole bitmap
// for the rest. The size test comes before any bitmap is allocated, and errors thrown while
// drawing or saving become kFailed with their reason.
int exportOne(const ExportPlan& plan, Output& out, ExportConsole& console) {
    const ImageFormat format = ImageFormatFor(out.path);
    const bool raw = IsExrName(out.path);
    // Decided for each output and not once for the plan, because the frames of one zoom differ in
    // width.
    const bool deepView =
        plan.deep && (plan.deepBeforeFloor ? NeedsDeepZoom(out.view) : IsDeepView(out.view));
    // Each way of writing has its own memory test; the streamed PNG is measured differently from a
    // picture held whole.
    const bool fits =
        raw ? ExportSizeFits(out.width, out.height, RawExportMemory(AvailableMemory()))
        : format == ImageFormat::Png
            ? StreamExportFits(out.width, out.height, AvailableMemory())
            : ExportSizeFits(out.width, out.height, AvailableMemory(), format);
    if (!fits) {
        console.fail(kSizeRefused);
        return kFailed;
    }
    out.view.drawState = dsDrawing;
    // Filled only when deepView is true; the render function and the raw branch look at the same
    // flag before they dereference it.
    std::optional<DeepCentre> centre;
    if (deepView) {
        centre = ExactCentreOf(out.view);
    }
    const ViewState& view = out.view;
    const WindowRenderer render = [&](Bitmap& bitmap, const PixelWindow& window,
                                      ProgressReport& progress) {
        if (deepView) {
            DeepOptions options;
            options.orbitStore = plan.orbitStore;
            RenderRowsDeep(bitmap, view, *centre, progress, window, options);
        } else {
            RenderRows(bitmap, view, progress, window);
        }
    };
    ProgressReport& progress = console.progress();
    try {
        if (raw) {
            Bitmap bitmap;
            bitmap.setSize(out.width, out.height);
            DeepOptions options;
            options.orbitStore = plan.orbitStore;
            const RawPicture values = RenderRawPicture(bitmap, view, progress, out.window,
                                                       deepView ? &*centre : nullptr, options);
            console.finishLine();
            // Asked after the drawing and before the save, so an interrupted picture never reaches
            // the disk.
            if (console.interrupted() || breakRequested != 0) {
                console.fail("Interrupted: no file written");
                return kInterrupted;
            }
            withSignalsHeld([&] { SaveRawPicture(values, out.path, out.place); });
            return kDone;
        }
        if (format == ImageFormat::Png) {
            // The texts written here are the ones complete reads back on a resume.
            const StreamJob job{out.path, out.window, out.width, out.height, textsOf(out)};
            // Only the commit that StreamPng passes to the last argument runs with signals held;
            // the long drawing before it can still be interrupted.
            const bool done =
                StreamPng(job, render, progress,
                          [](const std::function<void()>& commit) { withSignalsHeld(commit); });
            console.finishLine();
            if (!done || console.interrupted()) {
                console.fail("Interrupted: no file written");
                return kInterrupted;
            }
            return kDone;
        }
        Bitmap bitmap;
        bitmap.setSize(out.width, out.height);
        progress.nulstelling();
        render(bitmap, out.window, progress);
        console.finishLine();
        if (console.interrupted() || breakRequested != 0) {
            console.fail("Interrupted: no file written");
            return kInterrupted;
        }
        withSignalsHeld([&] { SaveImageFile(bitmap, out.path, out.place); });
        return kDone;
    } catch (const std::bad_alloc&) {
        // Memory can still run out after the size test passed. bad_alloc is a std::exception too,
        // so its handler has to stand first to give the size message.
        console.finishLine();
        console.fail(kSizeRefused);
        return kFailed;
    } catch (const std::exception& error) {
        console.finishLine();
        console.fail(error.what());
        return kFailed;
    }
}

// A file name that does not exist yet beside path, opened and closed again.
std::string siblingTemp(const std::string& path, const std::string& suffix) {
    // The file lies beside the target because rename cannot cross file systems. For "out/zoom.mp4"
    // and suffix ".mp4" the pattern is "out/.zoom.mp4.XXXXXX.mp4"; the suffix length tells
    // mkstemps where the X's end. The caller has to remove the file.
    const std::filesystem::path target(path);
    std::string leaf(1, '.');
    leaf += target.filename().string();
    leaf += ".XXXXXX";
    leaf += suffix;
    const std::string pattern =
        ((target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) / leaf)
            .string();
    // mkstemps writes the chosen name into its argument, so it needs a writable copy with a
    // closing null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) {
        throw FileWriteError("Cannot write " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
    return name.data();
}

// True when name is an executable file in one of the PATH's folders.
bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? end : end - start);
        // An empty entry in PATH means the current folder: "/usr/bin:" has two entries, and the
        // second is ".".
        const std::string file =
            (std::filesystem::path(folder.empty() ? "." : folder) / name).string();
        struct stat facts {};
        // The test for a regular file is needed because a folder can pass the X_OK test too.
        if (::stat(file.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            ::access(file.c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        start = end + 1;
    }
}

// Runs ffmpeg on the frames and waits for it, asking the console's progress to run pending
// messages meanwhile; an interrupt (a signal to us, or a Cancel) ends it too. Returns its exit
// status, or -1 when it cannot be started (the reason in error).
int runEncoder(const std::vector<std::string>& arguments, ExportConsole& console, int& error) {
    // The pointers lead into the strings of arguments, which outlive the call; the null at the end
    // closes the list as exec needs it.
    std::vector<char*> argv;
    for (const auto& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, ffmpeg cannot take keys from the terminal or wait for an
    // answer.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno.
    error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    bool forwarded = false;
    for (;;) {
        // Polls instead of blocking, so that between looks the loop can pass on an interrupt and
        // keep the progress running.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            error = errno;
            return -1;
        }
        // SIGTERM is sent once, and the loop then goes on waiting, so the child is reaped and has
        // stopped writing before the caller deletes its files.
        if (console.interrupted() && !forwarded) {
            ::kill(pid, SIGTERM);
            forwarded = true;
        }
        console.progress().idle();
        ::usleep(10000);
    }
    // Death by a signal becomes 128 plus its number, as in a shell: SIGTERM gives 143. That keeps
    // -1 for a failed start or wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int makeVideo(const ExportPlan& plan, ExportConsole& console) {
    // Checked before the frames, which may take hours, are drawn for nothing.
    if (!onPath("ffmpeg")) {
        console.fail(kNoEncoder);
        return kFailed;
    }
    const std::filesystem::path target(plan.video);
    const std::filesystem::path folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    // For "zoom.mp4" the folder is ".zoom.mp4.frames-" and six characters chosen by mkdtemp,
    // beside the target.
    std::string leaf(1, '.');
    leaf += target.filename().string();
    leaf += ".frames-XXXXXX";
    const std::string pattern = (folder / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        console.fail("Cannot write " + plan.video + ": " + std::strerror(errno));
        return kFailed;
    }
    const std::filesystem::path frames(name.data());
    // Removes the frames and an unfinished video on every way out of makeVideo. Errors are ignored
    // because a destructor must not throw.
    struct Cleanup {
        std::filesystem::path folder;
        std::string file;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            if (!file.empty()) {
                std::filesystem::remove(file, ignored);
            }
        }
    } cleanup{frames, {}};
    ExportPlan framePlan = plan;
    framePlan.resume = false;
    for (std::int32_t k = 0; k < plan.frames; ++k) {
        char file[32];
        // Has to match the pattern given to ffmpeg below: frame 12 is f000012.png.
        std::snprintf(file, sizeof file, "f%06d.png", int(k));
        Output out = describe(framePlan, k, (frames / file).string());
        console.startPart(k, plan.frames);
        const int code = exportOne(framePlan, out, console);
        // One missing frame spoils the video, so the first failure ends the job and Cleanup drops
        // the frames already drawn.
        if (code != kDone) {
            return code;
        }
        console.note("Frame " + std::to_string(k + 1) + " of " + std::to_string(plan.frames));
    }
    try {
        cleanup.file = siblingTemp(plan.video, ".mp4");
    } catch (const std::exception& error) {
        console.fail(error.what());
        return kFailed;
    }
    console.startPart(plan.frames, plan.frames);
    int error = 0;
    // "-y" is needed because siblingTemp has already created the output file, which ffmpeg would
    // otherwise refuse to overwrite.
    const int status = runEncoder(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-framerate",
         std::to_string(plan.fps), "-i", (frames / "f%06d.png").string(), "-c:v", "libx264",
         "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4", cleanup.file},
        console, error);
    // Asked before the status, since an ffmpeg ended by our SIGTERM would otherwise be reported as
    // a failure of its own.
    if (console.interrupted()) {
        console.fail("Interrupted: no file written");
        return kInterrupted;
    }
    if (status == -1) {
        console.fail(std::string("Cannot start ffmpeg, which a zoom video needs: ") +
                     std::strerror(error));
        return kFailed;
    }
    if (status != 0) {
        console.fail("ffmpeg failed (exit status " + std::to_string(status) + "): no file written");
        return kFailed;
    }
    // A new file's mode as a plain create gives it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(cleanup.file.c_str(), 0666 & ~mask);
    int renamed = 0;
    // The rename replaces an existing video in one step, so the target name never shows a
    // half-written file.
    withSignalsHeld([&] { renamed = std::rename(cleanup.file.c_str(), plan.video.c_str()); });
    if (renamed != 0) {
        console.fail("Cannot write " + plan.video + ": " + std::strerror(errno));
        return kFailed;
    }
    // The temporary name no longer exists; Cleanup is left with only the frames folder to remove.
    cleanup.file.clear();
    return kDone;
}

int refuse(ExportConsole& console, const std::string& message) {
    console.fail(message);
    return kBadInput;
}

}  // namespace

void ExportConsole::fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<IndexRange> ParseIndexRange(const std::string& text) {
    const std::size_t dash = text.find('-');
    // Without a dash, find gives npos and substr takes the whole text, so "7" becomes 7 to 7. "-5"
    // has an empty first part and "1-2-3" a dash in its second, and plainWhole refuses both.
    const std::optional<std::int32_t> first = plainWhole(text.substr(0, dash));
    const std::optional<std::int32_t> last =
        dash == std::string::npos ? first : plainWhole(text.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    return IndexRange{*first, *last};
}

std::optional<std::pair<std::int32_t, std::int32_t>> ParseTileGrid(const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> columns = plainWhole(text.substr(0, comma));
    const std::optional<std::int32_t> rows = plainWhole(text.substr(comma + 1));
    // SplitStart divides by these counts, so 0 must not pass.
    if (!columns || !rows || *columns < 1 || *rows < 1) {
        return std::nullopt;
    }
    return std::pair{*columns, *rows};
}

bool HasNumberField(const std::string& name) {
    return numberField(name).has_value();
}

// Index 7 turns "z%05d_100%%.png" into "z00007_100%.png". A name without exactly one field comes
// back untouched, "%%" included.
std::string NameForIndex(const std::string& name, std::int32_t index) {
    const std::optional<Field> field = numberField(name);
    if (!field) {
        return name;
    }
    const std::string format = name.substr(field->start, field->end - field->start);
    char number[128];
    std::snprintf(number, sizeof number, format.c_str(), int(index));
    return unescapePercent(name.substr(0, field->start)) + number +
           unescapePercent(name.substr(field->end));
}

Extended FrameWidth(Extended start, Extended last, std::int32_t k, std::int32_t n) {
    // The ends are returned as given, because exp(log(x)) may round. A zoom of one frame shows the
    // last width, the view that was asked for.
    if (k <= 0 || n <= 1) {
        return n <= 1 ? last : start;
    }
    if (k >= n - 1) {
        return last;
    }
    // Equal steps of the logarithm make each frame narrower by the same factor: from 4 to 1 in 3
    // frames the middle one is 2. Both widths must be positive, which RunExportPlan checks
    // beforehand.
    const Extended a = std::log(start);
    const Extended b = std::log(last);
    const Extended t = Extended(k) / Extended(n - 1);
    return std::exp(a + (b - a) * t);
}

std::int32_t SplitStart(std::int32_t i, std::int32_t size, std::int32_t count) {
    // The product needs 64 bits: 50000 * 50000 is already beyond int32. With i equal to count the
    // result is size, so the last part ends at the picture's edge.
    return std::int32_t(std::int64_t(i) * size / count);
}

int RunExportPlan(const ExportPlan& plan, ExportConsole& console) {
    const bool framed = plan.frames > 0;
    const bool tiled = plan.tileColumns > 0;
    if (framed && tiled) {
        return refuse(console, "--frames and --tiles cannot be used together");
    }
    if (plan.width < 1 || plan.height < 1) {
        console.fail(kSizeRefused);
        return kFailed;
    }
    // More columns than pixels would give empty tiles: 3 pixels in 4 columns start at 0, 0, 1 and
    // 2, and the first is 0 wide.
    if (tiled && (plan.tileColumns > plan.width || plan.tileRows > plan.height)) {
        return refuse(console, "--tiles " + std::to_string(plan.tileColumns) + "," +
                                   std::to_string(plan.tileRows) +
                                   " asks for more tiles than the " + std::to_string(plan.width) +
                                   " x " + std::to_string(plan.height) + " picture has pixels");
    }
    // Multiplied in 64 bits so that a huge grid is refused below instead of wrapping to a small
    // count.
    const std::int64_t count = framed  ? plan.frames
                               : tiled ? std::int64_t(plan.tileColumns) * plan.tileRows
                                       : 1;
    if (count > INT32_MAX) {
        return refuse(console, "--tiles asks for more than 2147483647 tiles");
    }
    if (plan.range && plan.range->last >= count) {
        const std::string asked = std::to_string(plan.range->last);
        return refuse(
            console,
            framed ? "--frame " + asked + " is out of range: a zoom of " + std::to_string(count) +
                         " frames has frames 0 to " + std::to_string(count - 1)
                   : "--tile " + asked + " is out of range: " + std::to_string(plan.tileColumns) +
                         "," + std::to_string(plan.tileRows) + " tiles are numbered 0 to " +
                         std::to_string(count - 1));
    }
    // Written as a negated test so that NaN, for which every comparison is false, is refused too.
    if (framed && !(plan.zoomStart > 0 && std::isfinite(plan.zoomStart))) {
        return refuse(console, "--zoom-start must be a positive width");
    }
    if (framed && !(plan.view.widthX > 0 && plan.view.heightY != 0)) {
        return refuse(console, "A zoom needs a positive width and a height that is not 0");
    }
    if (!plan.video.empty()) {
        // The yuv420p format asked of ffmpeg stores colour at half the width and height, so both
        // must divide by 2.
        if (plan.width % 2 != 0 || plan.height % 2 != 0) {
            return refuse(console, "A video needs an even width and height");
        }
        return makeVideo(plan, console);
    }
    // Without a number field every index would write to the same file.
    if ((framed || tiled) && !HasNumberField(plan.file)) {
        return refuse(console, "The name \"" + plan.file +
                                   "\" needs one number field such as %05d for the " +
                                   (framed ? "frame" : "tile") + " number");
    }
    if (plan.resume && ImageFormatFor(plan.file) != ImageFormat::Png) {
        return refuse(console, "--resume needs PNG pictures, which carry the location they show");
    }
    const IndexRange range = plan.range.value_or(IndexRange{0, std::int32_t(count - 1)});
    // range.last is below count, which is at most INT32_MAX, so the increment cannot overflow.
    for (std::int32_t index = range.first; index <= range.last; ++index) {
        const std::string path = framed || tiled ? NameForIndex(plan.file, index) : plan.file;
        Output out = describe(plan, index, path);
        if (plan.resume && complete(out)) {
            console.note("Skipped " + path + ": complete");
            continue;
        }
        const int code = exportOne(plan, out, console);
        // Outputs finished before a failure stay on disk, where a resumed run can skip them.
        if (code != kDone) {
            return code;
        }
    }
    return kDone;
}
