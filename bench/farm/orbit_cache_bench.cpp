// A deep zoom exported as the command line does (RunExportPlan), its frames' reference orbits
// kept in an orbit cache folder: the time the orbits take (read from the folder, or computed and
// written) against the whole export's, first into an empty folder and then again from it.
// The zoom: 60 frames from a width of 4 to 1e-100 around a point next to the minibrot of period
// 77 near -2 (the deep bench's 1e-100 view, cap 200,000), 480 x 270 PNG pictures.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "deeprender.h"
#include "farm.h"
#include "orbitcache.h"
#include "palette.h"

namespace {

const char* const kCentreX =
    "-1.99999999999999999999999999999999999999999999935170649262156371162238767763662797817443"
    "75529057677944696461002480666662789006204503010359321";
const char* const kCentreY =
    "1.49696997650361976232821289589547637985803145775293778856088193434225025024470560032924"
    "43654521893704244012273968945204316801467156351527161e-92";

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class QuietProgress : public ProgressReport {
  public:
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float fraction) override { progressFraction = fraction; }
};

class QuietConsole : public ExportConsole {
  public:
    ProgressReport& progress() override { return progress_; }
    void finishLine() override {}
    bool interrupted() const override { return false; }
    void note(const std::string&) override {}

  private:
    QuietProgress progress_;
};

// Times every orbit the export asks for, whether read or computed.
class TimedStore : public OrbitStore {
  public:
    explicit TimedStore(OrbitStore& inner) : inner_(inner) {}
    std::shared_ptr<const ReferenceOrbit> orbitFor(
        const OrbitKey& key,
        const std::function<std::shared_ptr<const ReferenceOrbit>()>& compute) override {
        const auto start = Clock::now();
        auto orbit = inner_.orbitFor(key, compute);
        seconds += SecondsSince(start);
        ++orbits;
        points += orbit ? orbit->length() : 0;
        return orbit;
    }
    double seconds = 0;
    int orbits = 0;
    std::int64_t points = 0;

  private:
    OrbitStore& inner_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::int32_t frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::int32_t width = argc > 3 ? std::atoi(argv[2]) : 480;
    const std::int32_t height = argc > 3 ? std::atoi(argv[3]) : 270;
    BuildPalettes();

    char folderName[] = "/tmp/fravelo-orbit-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderName);
    ExportPlan plan;
    plan.file = (folder / "f%02d.png").string();
    plan.view.FormCreate();
    plan.view.exactCentreX = kCentreX;
    plan.view.exactCentreY = kCentreY;
    plan.view.centrumX = std::strtold(kCentreX, nullptr);
    plan.view.centrumY = std::strtold(kCentreY, nullptr);
    plan.view.widthX = 1e-100L;
    plan.view.heightY = 1e-100L * height / width;
    plan.view.maxIterations = 200000;
    plan.width = width;
    plan.height = height;
    plan.deep = true;
    plan.frames = frames;
    plan.zoomStart = 4;

    std::printf("%d frames from 4 to 1e-100 at %d x %d, cap 200,000, with an orbit cache\n",
                int(frames), int(width), int(height));
    for (const char* run : {"into an empty cache", "from the cache"}) {
        ReleaseDeepCaches();
        OrbitCacheFolder cache((folder / "orbits").string(),
                               [](const std::string& text) { std::printf("%s\n", text.c_str()); });
        TimedStore timed(cache);
        plan.orbitStore = &timed;
        QuietConsole console;
        const auto start = Clock::now();
        const int code = RunExportPlan(plan, console);
        const double total = SecondsSince(start);
        if (code != 0) {
            std::fprintf(stderr, "the export failed (exit code %d)\n", code);
            return 1;
        }
        const OrbitCacheFolder::Counts counts = cache.counts();
        std::printf(
            "%-20s total %7.2f s   orbits %6.3f s (%5.2f%%)   %d deep frames, %lld orbit "
            "points; read %lld, computed %lld, written %lld, ignored %lld\n",
            run, total, timed.seconds, 100 * timed.seconds / total, timed.orbits,
            static_cast<long long>(timed.points), static_cast<long long>(counts.read),
            static_cast<long long>(counts.computed), static_cast<long long>(counts.written),
            static_cast<long long>(counts.ignored));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
