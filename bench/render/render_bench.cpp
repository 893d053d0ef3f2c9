// Times the renderer against the plain single-threaded loop on three views and checks that
// every pixel agrees; also times the three-pass refresh and the command-line export.
// Usage: render_bench [path of the fravelo program]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "escape.h"
#include "palette.h"
#include "render.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class QuietProgress : public ProgressReport {
  public:
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float fraction) override { progressFraction = fraction; }
};

struct BenchView {
    const char* name;
    Extended centreX, centreY, widthX, heightY;
    std::int32_t cap;
    std::int32_t width, height;
};

ViewState StateOf(const BenchView& v) {
    ViewState s;
    s.FormCreate();
    s.centrumX = v.centreX;
    s.centrumY = v.centreY;
    s.widthX = v.widthX;
    s.heightY = v.heightY;
    s.maxIterations = v.cap;
    s.drawState = dsDrawing;
    return s;
}

struct Reference {
    std::vector<Colour> pixels;
    double seconds;
    double iterations;
};

// The plain loop over every pixel on this thread, as the renderer's mapping samples them.
Reference RenderReference(const ViewState& s, std::int32_t w, std::int32_t h) {
    const PlaneMapping map = PlaneMapping::For(s, w, h);
    Reference r{std::vector<Colour>(std::size_t(w) * std::size_t(h)), 0, 0};
    const auto start = Clock::now();
    std::int64_t total = 0;
    for (std::int32_t e = 0; e < h; ++e) {
        const Extended y = map.y(e);
        for (std::int32_t f = 0; f < w; ++f) {
            std::int32_t steps = 0;
            r.pixels[std::size_t(e) * std::size_t(w) + std::size_t(f)] =
                activePalette[EscapeIndexReference(map.x(f), y, s.maxIterations, s.limit, &steps)];
            total += steps;
        }
    }
    r.seconds = SecondsSince(start);
    r.iterations = double(total);
    return r;
}

// The fast EscapeIndex over every pixel on this thread alone.
double TimeFastOneCore(const ViewState& s, std::int32_t w, std::int32_t h) {
    const PlaneMapping map = PlaneMapping::For(s, w, h);
    const auto start = Clock::now();
    std::int64_t sum = 0;
    for (std::int32_t e = 0; e < h; ++e) {
        const Extended y = map.y(e);
        for (std::int32_t f = 0; f < w; ++f) {
            sum += EscapeIndex(map.x(f), y, s.maxIterations, s.limit);
        }
    }
    const double seconds = SecondsSince(start);
    if (sum < 0) {
        std::puts("");  // keeps the loop from being optimised away
    }
    return seconds;
}

// Best of several runs, repeated until about two seconds have been spent: other programs on
// the machine disturb single runs.
template <class F>
double BestTime(F&& run) {
    double best = 1e300;
    double spent = 0;
    for (int k = 0; k < 50 && (k < 3 || spent < 2); ++k) {
        const auto start = Clock::now();
        run();
        const double t = SecondsSince(start);
        best = std::min(best, t);
        spent += t;
    }
    return best;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return in ? a + " " + b + " " + c : "unknown";
}

bool FileContains(const std::string& path, const std::string& needle) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return data.find(needle) != std::string::npos;
}

// Runs the command-line export; the best wall time of three runs, or a negative value when a
// run fails or does not write a picture of the expected size.
double TimeExport(const std::string& program, std::int32_t w, std::int32_t h, std::int32_t cap) {
    const std::string file = "/tmp/fravelo_bench_export.bmp";
    const std::string command = "timeout 120 '" + program + "' --export " + file +
                                " --bitmap-width " + std::to_string(w) + " --bitmap-height " +
                                std::to_string(h) + " --iterations " + std::to_string(cap) +
                                " --quiet >/dev/null 2>&1";
    const std::uintmax_t rowBytes = (std::uintmax_t(w) * 3 + 3) / 4 * 4;
    const std::uintmax_t expectedSize = 54 + rowBytes * std::uintmax_t(h);
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        std::remove(file.c_str());
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double t = SecondsSince(start);
        std::ifstream out(file, std::ios::binary | std::ios::ate);
        if (status != 0 || !out || std::uintmax_t(out.tellg()) != expectedSize) {
            return -1;
        }
        best = std::min(best, t);
    }
    std::remove(file.c_str());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    BuildPalettes();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("cores: %u   load average before: %s\n\n", cores, LoadAverage().c_str());

    const BenchView views[] = {
        {"default", -0.3L, 0, 4, 3, 1000, 1920, 1080},
        {"interior", -0.25L, 0, 0.5L, 0.375L, 20000, 320, 240},
        {"deep boundary", -0.743643887037151L, 0.131825904205330L, 1e-9L, 0.75e-9L, 5000, 640, 480},
    };
    std::printf("%-14s %-10s %6s | %9s %12s | %9s %9s %12s | %9s %9s | %s\n", "view", "size", "cap",
                "plain s", "plain Mit/s", "fast s", "speed-up", "Mit/s/core", "1-core s",
                "1-core x", "differing pixels");
    bool allEqual = true;
    for (const BenchView& v : views) {
        const ViewState s = StateOf(v);
        const Reference ref = RenderReference(s, v.width, v.height);

        Bitmap bitmap;
        bitmap.setSize(v.width, v.height);
        QuietProgress progress;
        const double fast = BestTime([&] { RenderRows(bitmap, s, progress); });
        std::int64_t differing = 0;
        for (std::int32_t e = 0; e < v.height; ++e) {
            for (std::int32_t f = 0; f < v.width; ++f) {
                differing += bitmap.pixel(f, e) != ref.pixels[std::size_t(e) * v.width + f];
            }
        }
        allEqual = allEqual && differing == 0;
        const double oneCore = BestTime([&] { TimeFastOneCore(s, v.width, v.height); });

        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", v.width, v.height);
        std::printf("%-14s %-10s %6d | %9.3f %12.1f | %9.4f %8.1fx %12.1f | %9.4f %8.2fx | %lld\n",
                    v.name, size, v.cap, ref.seconds, ref.iterations / ref.seconds / 1e6, fast,
                    ref.seconds / fast, ref.iterations / fast / cores / 1e6, oneCore,
                    ref.seconds / oneCore, static_cast<long long>(differing));
    }
    std::printf(
        "\nplain: the step-by-step loop on one thread. fast: RenderRows on all cores (best of\n"
        "several runs); Mit/s/core counts the plain loop's iterations. 1-core: the fast\n"
        "EscapeIndex on one thread, as a ratio to the plain loop.\n\n");

    // The desktop's refresh of the default view in a 723 x 543 picture: three passes.
    {
        ViewState s;
        s.FormCreate();
        s.drawState = dsDrawing;
        Bitmap bitmap;
        QuietProgress progress;
        const double t = BestTime([&] {
            for (auto [w, h] : {std::pair{723 / 5, 543 / 5}, {723 / 3, 543 / 3}, {723, 543}}) {
                bitmap.setSize(w, h);
                RenderRows(bitmap, s, progress);
            }
        });
        std::printf("three-pass refresh, default view, 723x543, cap 200: %.4f s\n", t);
    }

    const std::string program = argc > 1 ? argv[1] : "";
    if (program.empty() || !FileContains(program, "--export")) {
        std::printf("command-line export: skipped (%s does not take --export yet)\n",
                    program.empty() ? "no program given" : program.c_str());
    } else {
        for (auto [w, h, cap] : {std::tuple{1920, 1080, 1000}, {723, 543, 200}}) {
            const double t = TimeExport(program, w, h, cap);
            if (t < 0) {
                std::printf("command-line export %dx%d, cap %d: failed\n", w, h, cap);
            } else {
                std::printf("command-line export %dx%d, cap %d, end to end: %.4f s\n", w, h, cap,
                            t);
            }
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return allEqual ? 0 : 1;
}
