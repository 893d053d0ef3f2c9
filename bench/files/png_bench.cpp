// Times the PNG writer against the bitmap file on the picture a user exports most: the default
// view at 1920 x 1080 and 1,000 iterations. For each compression level, row filter and zlib
// strategy it reports the write time, the export's whole time (render + write) as a ratio to
// the bitmap's, and the file size as a fraction of the bitmap's. Both files are written the way
// an export writes them: a temporary file, synced, then renamed over the target.
// Usage: png_bench [folder for the files]

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bmpfile.h"
#include "palette.h"
#include "pngfile.h"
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

// Best of several runs, repeated until about a second has been spent: other programs on the
// machine disturb single runs.
template <class F>
double BestTime(F&& run) {
    double best = 1e300;
    double spent = 0;
    for (int k = 0; k < 20 && (k < 3 || spent < 1); ++k) {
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

// The PNG counterpart of SaveBmpFile's replacement: temporary file, sync, rename.
void SavePngFile(const Bitmap& bitmap, const std::string& path, const PngSettings& settings) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create " + temp + ": " + std::strerror(errno));
    }
    WritePng(
        bitmap, "[Fravelo location]\n",
        [fd](const void* data, std::size_t size) {
            const char* p = static_cast<const char*>(data);
            while (size > 0) {
                const ssize_t n = ::write(fd, p, size);
                if (n < 0 && errno != EINTR) {
                    throw std::runtime_error(std::strerror(errno));
                }
                if (n > 0) {
                    p += n;
                    size -= std::size_t(n);
                }
            }
        },
        settings);
    ::fchmod(fd, 0644);
    ::fsync(fd);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temp);
    }
}

const char* FilterName(PngFilter f) {
    switch (f) {
        case PngFilter::None:
            return "none";
        case PngFilter::Sub:
            return "sub";
        case PngFilter::Up:
            return "up";
        case PngFilter::Average:
            return "average";
        case PngFilter::Paeth:
            return "paeth";
        case PngFilter::Adaptive:
            break;
    }
    return "adaptive";
}

const char* StrategyName(PngStrategy s) {
    switch (s) {
        case PngStrategy::Default:
            return "default";
        case PngStrategy::Filtered:
            return "filtered";
        case PngStrategy::Rle:
            return "rle";
        case PngStrategy::HuffmanOnly:
            break;
    }
    return "huffman";
}

void RunView(const char* name, ViewState view, const std::vector<PngSettings>& settings,
             const std::string& bmpPath, const std::string& pngPath) {
    view.drawState = dsDrawing;
    Bitmap bitmap;
    bitmap.setSize(1920, 1080);
    QuietProgress progress;
    const double render = BestTime([&] { RenderRows(bitmap, view, progress); });
    const double bmp = BestTime([&] { SaveBmpFile(bitmap, bmpPath); });
    const double bmpSize = double(std::filesystem::file_size(bmpPath));
    const double bmpExport = render + bmp;
    std::printf(
        "%s 1920x1080, cap %d: render %.4f s (all cores); BMP write %.4f s, %.0f bytes; "
        "BMP export %.4f s\n",
        name, int(view.maxIterations), render, bmp, bmpSize, bmpExport);
    std::printf("%5s %-9s %-9s | %9s %10s | %10s %8s | %s\n", "level", "filter", "strategy",
                "write s", "bytes", "export x", "size", "goal (<= 1.3 x time, < 1/4 size)");
    const PngSettings chosen;
    for (const PngSettings& s : settings) {
        const double write = BestTime([&] { SavePngFile(bitmap, pngPath, s); });
        const double size = double(std::filesystem::file_size(pngPath));
        const double ratio = (render + write) / bmpExport;
        const bool isChosen =
            s.level == chosen.level && s.filter == chosen.filter && s.strategy == chosen.strategy;
        std::printf("%5d %-9s %-9s | %9.4f %10.0f | %9.3fx %7.1f%% | %s%s\n", s.level,
                    FilterName(s.filter), StrategyName(s.strategy), write, size, ratio,
                    100 * size / bmpSize, ratio <= 1.3 && size < bmpSize / 4 ? "yes" : "no",
                    isChosen ? "   <- the encoder's default" : "");
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        char name[] = "/tmp/fravelo-png-bench-XXXXXX";
        folder = ::mkdtemp(name);
    }
    const std::string bmpPath = folder + "/bench.bmp";
    const std::string pngPath = folder + "/bench.png";

    BuildPalettes();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("cores: %u   load average before: %s\n", cores, LoadAverage().c_str());

    const PngFilter filters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                                 PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};
    std::vector<PngSettings> every;
    for (PngStrategy s : {PngStrategy::Rle, PngStrategy::HuffmanOnly}) {
        for (PngFilter f : filters) {
            every.push_back({1, f, s});  // zlib ignores the level for these strategies
        }
    }
    for (PngStrategy s : {PngStrategy::Default, PngStrategy::Filtered}) {
        for (int level : {1, 2, 3, 4, 6, 9}) {
            for (PngFilter f : filters) {
                every.push_back({level, f, s});
            }
        }
    }
    // A busier picture, to see that the choice does not fall apart away from the default view.
    const std::vector<PngSettings> few = {{},
                                          {1, PngFilter::None, PngStrategy::Filtered},
                                          {2, PngFilter::None, PngStrategy::Filtered},
                                          {1, PngFilter::Paeth, PngStrategy::Rle},
                                          {6, PngFilter::Adaptive, PngStrategy::Filtered}};

    ViewState view;
    view.FormCreate();  // centre -0.3 + 0i, extents 4 x 3, limit 1e20
    view.maxIterations = 1000;
    RunView("default view", view, every, bmpPath, pngPath);

    view.centrumX = -0.7453L;  // the seahorse valley of the README's example
    view.centrumY = 0.1127L;
    view.widthX = 6.5e-3L;
    view.heightY = 6.5e-3L * 1080 / 1920;
    RunView("seahorse valley", view, few, bmpPath, pngPath);

    std::printf("export x: (render + PNG write) / (render + BMP write); size: of the BMP file.\n");
    std::printf("load average after: %s\n", LoadAverage().c_str());
    std::filesystem::remove(bmpPath);
    std::filesystem::remove(pngPath);
    if (argc <= 1) {
        std::filesystem::remove(folder);
    }
    return 0;
}
