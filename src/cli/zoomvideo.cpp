/*
 * Makes a zoom video from the texts of a window's fields. ExportZoomVideo reads and checks the
 * fields, fills an ExportPlan and gives it to RunExportPlan together with a WindowConsole. That
 * console passes progress on to the caller's VideoProgress and remembers a Cancel and the first
 * failure, from which the outcome is then built.
 */
#include "zoomvideo.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "decimal.h"
#include "exitcodes.h"
#include "farm.h"

namespace {

std::optional<std::int32_t> wholeNumber(const std::string& text, std::int32_t least,
                                        std::int32_t most) {
    // Spaces around the number are allowed, spaces inside it are not: " 30 " gives 30 and "3 0"
    // nothing.
    const std::size_t start = text.find_first_not_of(' ');
    const std::size_t end = text.find_last_not_of(' ');
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::string digits = text.substr(start, end - start + 1);
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long long value = std::stoll(digits);
    if (value < least || value > most) {
        return std::nullopt;
    }
    return std::int32_t(value);
}

// The window's console: the progress window for the frames, a Cancel that stays seen although
// every frame's reset clears it, and the first reason of a failure kept for a message box.
class WindowConsole : public ExportConsole, private ProgressReport {
  public:
    explicit WindowConsole(VideoProgress& progress) : progress_(progress) {}

    // The console is its own ProgressReport, so the renderer's calls arrive in the private
    // overrides below.
    ProgressReport& progress() override { return *this; }
    void finishLine() override { watch(); }
    bool interrupted() const override { return cancelled_ || breakRequested != 0; }
    void note(const std::string&) override {}
    void fail(const std::string& text) override {
        if (message.empty()) {
            message = text;
        }
    }
    void startPart(std::int32_t index, std::int32_t count) override {
        watch();
        progress_.part(index, count);
    }

    std::string message;

  private:
    // Copies the shared flag into cancelled_, which nothing here sets back to false. It has to run
    // before a reset can clear the flag.
    void watch() {
        if (breakRequested != 0) {
            cancelled_ = true;
        }
    }
    void nulstelling() override {
        watch();
        progress_.nulstelling();
        // A Cancel seen before stops the next frame at its first row.
        if (cancelled_) {
            breakRequested = 1;
        }
    }
    void updateinfovalue(float fraction) override {
        progress_.updateinfovalue(fraction);
        // Looks after the forwarded call, so a Cancel raised during it is seen at once.
        watch();
    }
    void idle() override {
        progress_.idle();
        watch();
    }

    VideoProgress& progress_;
    bool cancelled_ = false;
};

}  // namespace

ZoomVideoOutcome ExportZoomVideo(const ZoomVideoFields& fields, const ViewState& view,
                                 std::optional<std::int32_t> shift, bool deep, std::int32_t width,
                                 std::int32_t height, VideoProgress& progress) {
    ZoomVideoOutcome outcome;
    const auto frames = wholeNumber(fields.frames, 1, INT32_MAX);
    const auto fps = wholeNumber(fields.fps, 1, 1000);
    Extended zoomStart = 0;
    bool startRead = false;
    try {
        // A throw leaves startRead false, so it ends in the same message as a text that is no
        // number.
        startRead = ReadPlainNumber(fields.zoomStart, zoomStart);
    } catch (const std::exception&) {
    }
    // Only the first problem is reported, in this order; frames and fps are dereferenced below
    // only after this chain has passed them.
    if (fields.file.empty()) {
        outcome.message = "The video needs a file name";
    } else if (!frames) {
        outcome.message = "The number of frames must be a whole number of at least 1";
    } else if (!fps) {
        outcome.message = "The frames per second must be a whole number from 1 to 1000";
    } else if (!startRead || !(zoomStart > 0) || !std::isfinite(zoomStart)) {
        outcome.message = "The start width must be a positive number";
    } else if (view.HasExactExtents()) {
        outcome.message = kNoFramesOfNarrowViews;
    }
    if (!outcome.message.empty()) {
        return outcome;
    }
    ExportPlan plan;
    plan.view = view;
    plan.shift = shift;
    plan.width = width;
    plan.height = height;
    plan.deep = deep;
    // Frames are judged by NeedsDeepZoom instead of IsDeepView in exportOne.
    plan.deepBeforeFloor = true;
    plan.frames = *frames;
    plan.zoomStart = zoomStart;
    plan.video = fields.file;
    plan.fps = *fps;
    // A Cancel of an earlier job is no Cancel of this one.
    breakRequested = 0;
    WindowConsole console(progress);
    const int code = RunExportPlan(plan, console);
    outcome.done = code == kDone;
    // A finished video counts as done even if a Cancel came too late to stop it; a failure with a
    // Cancel pending counts as cancelled and gets no message.
    outcome.cancelled = code == kInterrupted || (!outcome.done && console.interrupted());
    if (!outcome.done && !outcome.cancelled) {
        outcome.message = console.message.empty() ? "The video could not be made" : console.message;
    }
    return outcome;
}
