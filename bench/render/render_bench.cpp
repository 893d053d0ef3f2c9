// Times the renderer with each escape kernel (the x87 loop, the paired x87 loop and, where the
// processor has it, the AVX-512 emulation), side by side in one run, against the plain
// single-threaded loop on three views, and checks that every pixel agrees; also times the
// three-pass refresh and the command-line export with each kernel. Usage: render_bench [path of the
// fravelo program]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "escape.h"
#include "escape_avx512.h"
#include "escape_kernel.h"
#include "palette.h"
#include "render.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this thread, or of all threads of this program: other programs on the machine
// do not count in it.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// These strings are also the values TimeExport puts in FRAVELO_KERNEL, so a changed spelling
// alters the export command as well as the printed tables.
const char* KernelName(EscapeKernel kernel) {
    switch (kernel) {
        case EscapeKernel::Avx512:
            return "avx512";
        case EscapeKernel::X87Pairs:
            return "x87pairs";
        default:
            return "x87";
    }
}

// Draws nothing, so the timed runs carry no display cost. The break flag is only ever cleared
// here, so this class never asks a render to stop.
class QuietProgress : public ProgressReport {
  public:
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float fraction) override { progressFraction = fraction; }
};

// Centre and extent are in the plane; width and height are the picture's size in pixels. The cap
// is the iteration limit per point.
struct BenchView {
    const char* name;
    Extended centreX, centreY, widthX, heightY;
    std::int32_t cap;
    std::int32_t width, height;
};

// FormCreate runs first so that the assignments after it override its defaults; fields not named
// here, such as the limit, keep what it set.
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

// Pixels are stored row by row, so pixel (f, e) is at e * width + f. The iteration count is the
// numerator of each rate printed later, for the kernels too.
struct Reference {
    std::vector<Colour> pixels;
    double seconds;
    double iterations;
};

// The plain loop over every pixel on this thread, as the renderer's mapping samples them.
Reference RenderReference(const ViewState& s, std::int32_t w, std::int32_t h) {
    const PlaneMapping map = PlaneMapping::For(s, w, h);
    Reference r{std::vector<Colour>(std::size_t(w) * std::size_t(h)), 0, 0};
    // The clock starts after the mapping and the pixel vector exist, so allocation is not part of
    // the plain loop's time.
    const double start = ThreadSeconds();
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
    r.seconds = ThreadSeconds() - start;
    r.iterations = double(total);
    return r;
}

// Every pixel of the view through the active kernel on this thread alone (thread CPU time).
double KernelOneCore(const ViewState& s, std::int32_t w, std::int32_t h) {
    // The kernel pulls its points: next hands out one pixel at a time in row order and returns
    // false at the end, and finish takes the result. Only a sum of the results is kept, so the id
    // need not lead back to a pixel.
    struct Pixels : EscapePoints {
        PlaneMapping map;
        std::int32_t w = 0, h = 0;
        std::int64_t next_ = 0, sum = 0;
        bool next(Extended& x, Extended& y, std::int64_t& id) override {
            // The cast makes the product 64-bit, so w * h cannot overflow the 32-bit range.
            if (next_ == std::int64_t(w) * h) {
                return false;
            }
            // The running number splits into column and row: with w = 1920, number 1925 is column
            // 5 of row 1.
            x = map.x(std::int32_t(next_ % w));
            y = map.y(std::int32_t(next_ / w));
            id = next_++;
            return true;
        }
        void finish(std::int64_t, std::int32_t index) override { sum += index; }
    } pixels;
    pixels.map = PlaneMapping::For(s, w, h);
    pixels.w = w;
    pixels.h = h;
    // Nothing sets this flag, so it never cuts the measurement short.
    const std::atomic<bool> stop = false;
    const double start = ThreadSeconds();
    IterateEscapes(pixels, s.maxIterations, s.limit, stop);
    const double seconds = ThreadSeconds() - start;
    if (pixels.sum < 0) {
        std::puts("");  // keeps the work from being optimised away
    }
    return seconds;
}

// Best of several runs, repeated until about two seconds have been spent: other programs on
// the machine disturb single runs.
template <class F>
double BestTime(F&& run) {
    double best = 1e300;
    double spent = 0;
    // At least three runs and at most 50. A run of 0.3 s is repeated seven times, since six add up
    // to only 1.8 s; a run of 5 s is done three times.
    for (int k = 0; k < 50 && (k < 3 || spent < 2); ++k) {
        const auto start = Clock::now();
        run();
        const double t = SecondsSince(start);
        best = std::min(best, t);
        spent += t;
    }
    return best;
}

// The same for a run that measures itself.
template <class F>
double BestMeasured(F&& run) {
    double best = 1e300;
    double spent = 0;
    for (int k = 0; k < 50 && (k < 3 || spent < 2); ++k) {
        // Only the time the run reports counts towards the two seconds, so work outside its own
        // clock can make the real duration longer.
        const double t = run();
        best = std::min(best, t);
        spent += t;
    }
    return best;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    // If any of the three reads fails, the stream is false and the text is "unknown".
    return in ? a + " " + b + " " + c : "unknown";
}

// Reads the whole file into memory as bytes. A file that cannot be opened gives empty data, so a
// non-empty needle is reported as not found.
bool FileContains(const std::string& path, const std::string& needle) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return data.find(needle) != std::string::npos;
}

// Runs the command-line export; the best wall time of three runs, or a negative value when a
// run fails or does not write a picture of the expected size.
double TimeExport(const std::string& program, const char* kernel, const std::string& view,
                  std::int32_t w, std::int32_t h, std::int32_t cap) {
    const std::string file = "/tmp/fravelo_bench_export.bmp";
    // The kernel is chosen through the environment of the child process. The view text holds
    // several options and must stay unquoted for the shell to split it. If the export hangs,
    // timeout ends it after 300 s with a non-zero status, which counts as a failed run.
    const std::string command =
        std::string("FRAVELO_KERNEL=") + kernel + " timeout 300 '" + program + "' --export " +
        file + " --bitmap-width " + std::to_string(w) + " --bitmap-height " + std::to_string(h) +
        " --iterations " + std::to_string(cap) + " " + view + " --quiet >/dev/null 2>&1";
    // A 24-bit BMP row is padded to a multiple of 4 bytes, after 54 bytes of headers. Width 723
    // needs 2169 bytes, padded to 2172; with 543 rows the file is 54 + 2172 * 543 = 1179450 bytes.
    const std::uintmax_t rowBytes = (std::uintmax_t(w) * 3 + 3) / 4 * 4;
    const std::uintmax_t expectedSize = 54 + rowBytes * std::uintmax_t(h);
    double best = 1e300;
    for (int k = 0; k < 3; ++k) {
        // Without this, a run that writes nothing could pass the size check on the file left by
        // the run before.
        std::remove(file.c_str());
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double t = SecondsSince(start);
        // Opened at its end, so that tellg gives the file size.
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
    // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the
    // per-core rate from dividing by zero.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The x87 loop must stay first: slot 0 of the timing arrays is the baseline of the ratios
    // printed after each view. Those arrays have three slots, so a fourth kernel needs them
    // enlarged.
    std::vector<EscapeKernel> kernels = {EscapeKernel::X87, EscapeKernel::X87Pairs};
    if (Avx512KernelRuns()) {
        kernels.push_back(EscapeKernel::Avx512);
    }
    SetEscapeKernel(EscapeKernel::Auto);
    std::printf("cores: %u   load average before: %s   AVX-512 kernel: %s   Auto picks: %s\n\n",
                cores, LoadAverage().c_str(), Avx512KernelRuns() ? "runs" : "cannot run here",
                KernelName(ActiveEscapeKernel()));

    const BenchView views[] = {
        {"default", -0.3L, 0, 4, 3, 1000, 1920, 1080},
        {"interior", -0.25L, 0, 0.5L, 0.375L, 20000, 320, 240},
        {"deep boundary", -0.743643887037151L, 0.131825904205330L, 1e-9L, 1e-9L * 540 / 960, 5000,
         960, 540},
    };
    std::printf("%-14s %-10s %6s | %8s %8s | %-8s | %8s %9s %8s %8s %9s | %8s %8s %8s | %s\n",
                "view", "size", "cap", "plain s", "Mit/s", "kernel", "all s", "Mit/s/core",
                "x plain", "cpu s", "Mit/cpu-s", "1-core s", "Mit/s", "x plain",
                "differing pixels");
    bool allEqual = true;
    for (const BenchView& v : views) {
        const ViewState s = StateOf(v);
        const Reference ref = RenderReference(s, v.width, v.height);
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", v.width, v.height);
        double allCores[3] = {0, 0, 0}, cpuTime[3] = {0, 0, 0}, oneCore[3] = {0, 0, 0};
        for (std::size_t k = 0; k < kernels.size(); ++k) {
            SetEscapeKernel(kernels[k]);
            // Bitmap and progress are new for each kernel, so pixels drawn by the previous kernel
            // cannot hide a wrong result.
            Bitmap bitmap;
            bitmap.setSize(v.width, v.height);
            QuietProgress progress;
            double cpu = 1e300;
            const double all = BestTime([&] {
                const double start = ProcessSeconds();
                RenderRows(bitmap, s, progress);
                // The least CPU time is tracked apart from the best wall time, so the two may come
                // from different runs. It sums all threads, so it can exceed the wall time.
                cpu = std::min(cpu, ProcessSeconds() - start);
            });
            // Compares the picture left by the last timed run; each unequal pixel adds 1.
            std::int64_t differing = 0;
            for (std::int32_t e = 0; e < v.height; ++e) {
                for (std::int32_t f = 0; f < v.width; ++f) {
                    differing += bitmap.pixel(f, e) != ref.pixels[std::size_t(e) * v.width + f];
                }
            }
            allEqual = allEqual && differing == 0;
            const double one = BestMeasured([&] { return KernelOneCore(s, v.width, v.height); });
            allCores[k] = all;
            cpuTime[k] = cpu;
            oneCore[k] = one;
            // Each rate divides the plain loop's iterations by the kernel's time: 8e9 iterations
            // in 2 s on 4 cores print as 1000 Mit/s/core. The view's name and size appear only on
            // its first row.
            std::printf(
                "%-14s %-10s %6d | %8.3f %8.1f | %-8s | %8.4f %9.1f %7.1fx %8.4f %9.1f | %8.4f "
                "%8.1f %7.2fx | %lld\n",
                k == 0 ? v.name : "", k == 0 ? size : "", v.cap, ref.seconds,
                ref.iterations / ref.seconds / 1e6, KernelName(kernels[k]), all,
                ref.iterations / all / cores / 1e6, ref.seconds / all, cpu,
                ref.iterations / cpu / 1e6, one, ref.iterations / one / 1e6, ref.seconds / one,
                static_cast<long long>(differing));
        }
        // Ratios are x87 time over kernel time, so a value above 1 means the kernel is faster.
        for (std::size_t k = 1; k < kernels.size(); ++k) {
            std::printf("%-14s %s against x87: all cores %.2fx (CPU time %.2fx), one core %.2fx\n",
                        "", KernelName(kernels[k]), allCores[0] / allCores[k],
                        cpuTime[0] / cpuTime[k], oneCore[0] / oneCore[k]);
        }
    }
    SetEscapeKernel(EscapeKernel::Auto);
    std::printf(
        "\nplain: the step-by-step loop on one thread (thread CPU time). all: RenderRows on all\n"
        "cores with the kernel forced (best wall time of several runs); Mit/s/core counts the\n"
        "plain loop's iterations. cpu s: the least CPU time of all threads for one RenderRows,\n"
        "and Mit/cpu-s the iterations per CPU second (per core, not disturbed by other programs\n"
        "as wall time is). 1-core: every pixel through the kernel on one thread (best thread\n"
        "CPU time). x plain: the plain loop's time over the kernel's.\n\n");

    // The desktop's refresh of the default view in a 723 x 543 picture: three passes.
    for (const EscapeKernel kernel : kernels) {
        SetEscapeKernel(kernel);
        ViewState s;
        s.FormCreate();
        s.drawState = dsDrawing;
        Bitmap bitmap;
        QuietProgress progress;
        const double t = BestTime([&] {
            // Integer division gives passes of 144 x 108, 241 x 181 and 723 x 543. The first entry
            // spells out std::pair so that the list's element type can be deduced. Resizing the
            // bitmap is part of the measured time.
            for (auto [w, h] : {std::pair{723 / 5, 543 / 5}, {723 / 3, 543 / 3}, {723, 543}}) {
                bitmap.setSize(w, h);
                RenderRows(bitmap, s, progress);
            }
        });
        std::printf("three-pass refresh, default view, 723x543, cap 200, %s: %.4f s\n",
                    KernelName(kernel), t);
    }
    SetEscapeKernel(EscapeKernel::Auto);

    const std::string program = argc > 1 ? argv[1] : "";
    // Searching the program's bytes for the option's text avoids starting a program that does not
    // know it.
    if (program.empty() || !FileContains(program, "--export")) {
        std::printf("command-line export: skipped (%s does not take --export yet)\n",
                    program.empty() ? "no program given" : program.c_str());
    } else {
        // Same centre, extent, size and cap as the deep boundary view above, so the end-to-end
        // time can be set beside its RenderRows time.
        const std::string deep =
            "--center-x -0.743643887037151 --center-y 0.131825904205330 --width-x 1e-9 "
            "--height-y 1e-9*540/960";
        const struct {
            const char* name;
            std::string view;
            std::int32_t w, h, cap;
        } exports[] = {{"default view", "", 1920, 1080, 1000},
                       {"default view", "", 723, 543, 200},
                       {"deep boundary", deep, 960, 540, 5000}};
        for (const auto& e : exports) {
            for (const EscapeKernel kernel : kernels) {
                const double t = TimeExport(program, KernelName(kernel), e.view, e.w, e.h, e.cap);
                if (t < 0) {
                    std::printf("command-line export, %s %dx%d, cap %d, %s: failed\n", e.name, e.w,
                                e.h, e.cap, KernelName(kernel));
                } else {
                    std::printf("command-line export, %s %dx%d, cap %d, %s, end to end: %.4f s\n",
                                e.name, e.w, e.h, e.cap, KernelName(kernel), t);
                }
            }
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    // Only the pixel comparison decides the exit code; a failed or skipped export is printed but
    // does not change it.
    return allEqual ? 0 : 1;
}
