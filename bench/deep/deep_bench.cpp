// Times the deep renderer, with its reference at the centre and at a nucleus, against the
// plain perturbation loop (80-bit differences, one pixel at a time, rebasing, no approximation
// table, no vector units) and against the MPFR brute force, all on every core, and checks that
// the pictures agree.
// Usage: deep_bench [scale [rounds [comparisons]]]   (scale divides the picture sizes, for a
// quick run; each comparison is timed rounds times, default 3, and the fastest time of each
// counts; comparisons picks them by number, 1 to 9 and a to e, all but 7, 8, 9, c, d and e by
// default).
// Usage: deep_bench --big-period [picture.ppm]   the first picture of a view 4e-301 wide on a
// minibrot of period 238,522 at a cap of ten million, nucleus search included (minutes).
// Boundary views of three kinds 1e-99 to 1e-100 wide: next to a minibrot (1), on a seahorse-valley
// spiral (a) and on a Misiurewicz dendrite (b).

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bruteforce.h"
#include "common.h"
#include "nucleus.h"
#include "nucleusref.h"
#include "orbit.h"
#include "palette.h"

namespace {

struct Timed {
    Bitmap picture;
    double seconds = 0;
    std::int64_t stepped = 0;
    std::int64_t skipped = 0;
    std::int64_t runs = 0;
    std::int64_t redrawn = 0;
};

Timed Render(const ViewState& state, const DeepCentre& centre, std::int32_t w, std::int32_t h,
             DeepArithmetic arithmetic, bool table,
             DeepReference reference = DeepReference::Centre) {
    QuietProgress progress;
    Timed t;
    t.picture.setSize(w, h);
    DeepStats stats;
    // The orbit is computed once and cached: time the drawing, as the second and third passes
    // of a refresh see it.
    RenderRowsDeep(t.picture, state, centre, progress, {arithmetic, table, nullptr, reference});
    const auto start = Clock::now();
    RenderRowsDeep(t.picture, state, centre, progress, {arithmetic, table, &stats, reference});
    t.seconds = SecondsSince(start);
    t.stepped = stats.stepped;
    t.skipped = stats.skipped;
    t.runs = stats.runs;
    t.redrawn = stats.redrawn;
    return t;
}

const unsigned kCores = std::max(1u, std::thread::hardware_concurrency());
int kRounds = 3;
constexpr int kSmallPictureTimings = 10;

void Describe(const char* name, const Timed& t) {
    const double total = double(t.stepped + t.skipped);
    std::printf(
        "  %-24s %7.2f s %7.1f M iterations/s per core (%.3g stepped, %.3g skipped = "
        "%.1f%% in %.3g runs; %lld pixels drawn again in 80-bit)\n",
        name, t.seconds, total / t.seconds / kCores / 1e6, double(t.stepped), double(t.skipped),
        total > 0 ? 100.0 * double(t.skipped) / total : 0.0, double(t.runs), (long long)t.redrawn);
}

void Compare(const DeepBenchView& v, std::int32_t cap, std::int32_t w, std::int32_t h,
             double goal) {
    ViewState state = StateOf(v, cap);
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d, %u cores\n", v.name, w, h, cap, kCores);
    const auto orbitStart = Clock::now();
    {
        QuietProgress progress;
        Bitmap one;
        one.setSize(1, 1);
        RenderRowsDeep(one, state, centre, progress,
                       {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre});
    }
    std::printf("  reference orbit %.2f s\n", SecondsSince(orbitStart));
    // The machine may be shared: the two are timed in turn, and the fastest of each counts.
    {
        QuietProgress progress;
        Bitmap one;
        one.setSize(1, 1);
        const auto start = Clock::now();
        RenderRowsDeep(one, state, centre, progress,
                       {DeepArithmetic::Automatic, true, nullptr, DeepReference::Nucleus});
        std::printf("  nucleus search and its orbit %.2f s\n", SecondsSince(start));
    }
    Timed deep;
    Timed plain;
    Timed nucleus;
    for (int round = 0; round < kRounds; ++round) {
        Timed d = Render(state, centre, w, h, DeepArithmetic::Automatic, true);
        if (round == 0 || d.seconds < deep.seconds) {
            deep = std::move(d);
        }
        Timed p = Render(state, centre, w, h, DeepArithmetic::Extended, false);
        if (round == 0 || p.seconds < plain.seconds) {
            plain = std::move(p);
        }
        Timed n =
            Render(state, centre, w, h, DeepArithmetic::Automatic, true, DeepReference::Nucleus);
        if (round == 0 || n.seconds < nucleus.seconds) {
            nucleus = std::move(n);
        }
    }
    Describe("deep renderer", deep);
    Describe("deep renderer at a nucleus", nucleus);
    Describe("plain perturbation loop", plain);
    const std::int64_t differ = Differing(deep.picture, plain.picture);
    std::printf("  speed-up %.1f x (goal %.0f x); %lld of %lld pixels differ\n",
                plain.seconds / deep.seconds, goal, (long long)differ,
                (long long)(std::int64_t(w) * h));
    std::printf("  at a nucleus: speed-up %.1f x, %.2f x the centre's; %lld pixels differ\n",
                plain.seconds / nucleus.seconds, deep.seconds / nucleus.seconds,
                (long long)Differing(nucleus.picture, plain.picture));
}

void CompareBruteForce(const DeepBenchView& v, std::int32_t cap, std::int32_t w, std::int32_t h) {
    ViewState state = StateOf(v, cap);
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d: brute force\n", v.name, w, h, cap);
    {
        // For the record: the first picture of the view also computes the reference orbit and
        // builds the table's rows that its pixels reach.
        ClearReferenceOrbitCache();
        QuietProgress progress;
        Bitmap first;
        first.setSize(w, h);
        const auto start = Clock::now();
        RenderRowsDeep(first, state, centre, progress,
                       {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre});
        std::printf("  first picture (orbit and table) %.3f s\n", SecondsSince(start));
    }
    {
        ClearNucleusReferenceCache();
        QuietProgress progress;
        Bitmap first;
        first.setSize(w, h);
        const auto start = Clock::now();
        RenderRowsDeep(first, state, centre, progress,
                       {DeepArithmetic::Automatic, true, nullptr, DeepReference::Nucleus});
        std::printf("  first picture at a nucleus (search, orbit and table) %.3f s\n",
                    SecondsSince(start));
    }
    Timed deep;
    Timed nucleus;
    double seconds = 0;
    Bitmap brute;
    brute.setSize(w, h);
    for (int round = 0; round < kRounds; ++round) {
        // A picture of some milliseconds is at the mercy of a shared machine's hiccups: the
        // deep renderer is timed several times a round (the brute force takes seconds).
        for (int again = 0; again < kSmallPictureTimings; ++again) {
            Timed d = Render(state, centre, w, h, DeepArithmetic::Automatic, true);
            if ((round == 0 && again == 0) || d.seconds < deep.seconds) {
                deep = std::move(d);
            }
            Timed n = Render(state, centre, w, h, DeepArithmetic::Automatic, true,
                             DeepReference::Nucleus);
            if ((round == 0 && again == 0) || n.seconds < nucleus.seconds) {
                nucleus = std::move(n);
            }
        }
        QuietProgress progress;
        const auto start = Clock::now();
        RenderRowsBruteForce(brute, state, centre, progress, BruteForceBits(state, centre, w, h));
        seconds = round == 0 ? SecondsSince(start) : std::min(seconds, SecondsSince(start));
    }
    Describe("deep renderer", deep);
    std::printf("  %-28s %8.2f s  %8.3f M iterations/s per core\n", "MPFR brute force", seconds,
                double(deep.stepped + deep.skipped) / seconds / kCores / 1e6);
    std::printf("  speed-up %.0f x (goal 1000 x); %lld pixels differ\n", seconds / deep.seconds,
                (long long)Differing(deep.picture, brute));
    Describe("deep renderer at a nucleus", nucleus);
    std::printf("  at a nucleus: speed-up %.0f x (goal 1000 x); %lld pixels differ\n",
                seconds / nucleus.seconds, (long long)Differing(nucleus.picture, brute));
}

// The first picture of a view, orbit included, with either reference: near a minibrot the
// nucleus's orbit is one period long whatever the cap, the centre's as long as the cap allows.
void CompareFirstPicture(const DeepBenchView& v, std::int32_t cap, std::int32_t w, std::int32_t h) {
    ViewState state = StateOf(v, cap);
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d: first picture\n", v.name, w, h, cap);
    Bitmap pictures[2];
    const char* names[2] = {"reference at the centre", "reference at a nucleus"};
    for (int k = 0; k < 2; ++k) {
        ClearReferenceOrbitCache();
        ClearNucleusReferenceCache();
        QuietProgress progress;
        pictures[k].setSize(w, h);
        DeepOptions options;
        options.reference = k == 0 ? DeepReference::Centre : DeepReference::Nucleus;
        const auto start = Clock::now();
        RenderRowsDeep(pictures[k], state, centre, progress, options);
        std::printf("  %-28s %7.2f s\n", names[k], SecondsSince(start));
    }
    std::printf("  %lld of %lld pixels differ\n", (long long)Differing(pictures[0], pictures[1]),
                (long long)(std::int64_t(w) * h));
}

// The first picture of a view into picture (sized), nothing kept from before, with the reference
// at a nucleus: its seconds.
double DrawFirstAtNucleus(const ViewState& state, const DeepCentre& centre, Bitmap& picture,
                          DeepStats& stats) {
    ClearReferenceOrbitCache();
    ClearNucleusReferenceCache();
    QuietProgress progress;
    const auto start = Clock::now();
    RenderRowsDeep(picture, state, centre, progress,
                   {DeepArithmetic::Automatic, true, &stats, DeepReference::Nucleus});
    return SecondsSince(start);
}

// A view inside a minibrot: every pixel reaches the cap by iterating, and is settled by finding
// its state repeating (kernel.h). The first picture, orbit and nucleus search included, at the
// window's default size, with the reference at the nucleus.
void InteriorPicture(std::int32_t cap, std::int32_t w, std::int32_t h) {
    const DeepBenchView near77 = kAccuracyViews[3];
    const NucleusResult n =
        FindNucleus(BigFloat::FromText(near77.centreX, 1024),
                    BigFloat::FromText(near77.centreY, 1024), 77, [](float) { return true; });
    const std::string x = n.x.toText(), y = n.y.toText();
    const DeepBenchView v{"1e-100 inside the period-77 minibrot", x.c_str(), y.c_str(), 1e-100L,
                          cap};
    ViewState state = StateOf(v, cap);
    state.heightY = v.widthX * h / w;
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d: first picture at a nucleus\n", v.name, w, h, cap);
    Bitmap picture;
    picture.setSize(w, h);
    DeepStats stats;
    const double seconds = DrawFirstAtNucleus(state, centre, picture, stats);
    std::printf(
        "  %.2f s (goal 5 s); %.3g stepped, %.3g skipped by the table, %.3g passed over "
        "as whole turns of a cycle\n",
        seconds, double(stats.stepped), double(stats.skipped), double(stats.cycled));
}

// The deep renderer alone (no plain loop to compare with), with either reference: for a quick
// check of its speed on a view.
void DeepOnly(const DeepBenchView& v, std::int32_t cap, std::int32_t w, std::int32_t h) {
    ViewState state = StateOf(v, cap);
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d, %u cores: deep renderer only\n", v.name, w, h, cap, kCores);
    Timed deep;
    Timed nucleus;
    for (int round = 0; round < kRounds; ++round) {
        Timed d = Render(state, centre, w, h, DeepArithmetic::Automatic, true);
        if (round == 0 || d.seconds < deep.seconds) {
            deep = std::move(d);
        }
        Timed n =
            Render(state, centre, w, h, DeepArithmetic::Automatic, true, DeepReference::Nucleus);
        if (round == 0 || n.seconds < nucleus.seconds) {
            nucleus = std::move(n);
        }
    }
    Describe("deep renderer", deep);
    Describe("deep renderer at a nucleus", nucleus);
}

// The colours beyond the bands, side by side with the bands on one view: the time of a picture
// (orbit and table cached) for each colour setting, and its ratio to the bands'.
void Colours(const DeepBenchView& v, std::int32_t cap, std::int32_t w, std::int32_t h) {
    ViewState state = StateOf(v, cap);
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d, %u cores: colours at a nucleus\n", v.name, w, h, cap, kCores);
    struct Setting {
        const char* name;
        ColourSettings colours;
    };
    std::vector<Setting> settings(5);
    settings[0].name = "bands";
    settings[1].name = "smooth";
    settings[1].colours.colouring = Colouring::Smooth;
    settings[2].name = "smooth, distance shading";
    settings[2].colours = settings[1].colours;
    settings[2].colours.distanceShading = true;
    settings[3].name = "smooth, relief";
    settings[3].colours = settings[1].colours;
    settings[3].colours.relief = true;
    settings[4].name = "smooth, 2 x 2 samples";
    settings[4].colours = settings[1].colours;
    settings[4].colours.samples = 2;
    std::vector<double> best(settings.size(), 0);
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < settings.size(); ++k) {
            state.colours = settings[k].colours;
            const Timed t = Render(state, centre, w, h, DeepArithmetic::Automatic, true,
                                   DeepReference::Nucleus);
            if (round == 0 || t.seconds < best[k]) {
                best[k] = t.seconds;
            }
        }
    }
    for (std::size_t k = 0; k < settings.size(); ++k) {
        std::printf("  %-28s %7.3f s  %5.2f x the bands\n", settings[k].name, best[k],
                    best[k] / best[0]);
    }
}

// A view below 1e-300 next to a minibrot of a long period (views.h): the first picture, the
// nucleus search, the nucleus's orbit and the tables included, with the reference at the
// nucleus, and the memory the process held at its peak before and after it (getrusage's
// ru_maxrss). The processor time tells how much of the cores the picture had on a shared
// machine. The nucleus and its size are searched again afterwards for the report; with a file
// name, the picture is written there as a binary PPM.
void BigPeriodPicture(const DeepBenchView& v, std::int32_t w, std::int32_t h, const char* ppm) {
    ViewState state = StateOf(v, v.cap);
    const DeepCentre centre = CentreOf(v, state, w, h);
    std::printf("%s, %d x %d, cap %d, %u cores: first picture at a nucleus\n", v.name, w, h, v.cap,
                kCores);
    Bitmap picture;
    picture.setSize(w, h);
    DeepStats stats;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double seconds = DrawFirstAtNucleus(state, centre, picture, stats);
    getrusage(RUSAGE_SELF, &after);
    const double stepped = double(stats.stepped), skipped = double(stats.skipped);
    const double cycled = double(stats.cycled);
    std::printf(
        "  %.2f s; %.3g stepped, %.3g skipped by the table (%.1f%%), %.3g passed over as "
        "whole turns of a cycle\n",
        seconds, stepped, skipped,
        stepped + skipped > 0 ? 100 * skipped / (stepped + skipped) : 0.0, cycled);
    std::printf("  %.1f M iterations/s per core (stepped and skipped), %.1f M with the cycles'\n",
                (stepped + skipped) / seconds / kCores / 1e6,
                (stepped + skipped + cycled) / seconds / kCores / 1e6);
    const auto cpu = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const double processor = cpu(after) - cpu(before);
    std::printf(
        "  %.1f s of processor time (%.0f%% of the cores' time), %.1f M iterations (stepped "
        "and skipped) a second of it; peak memory (ru_maxrss) %.1f MiB before, %.1f MiB "
        "after\n",
        processor, 100 * processor / seconds / kCores, (stepped + skipped) / processor / 1e6,
        double(before.ru_maxrss) / 1024, double(after.ru_maxrss) / 1024);
    const WideDouble radius = WideDouble(double(std::hypot(state.widthX / 2, state.heightY / 2)));
    const auto searched = Clock::now();
    const Minibrot m = FindMinibrot(
        centre.x, centre.y, radius, std::min<std::int64_t>(v.cap, kMaxOrbitLength - 2),
        [](float) { return true; }, 4.0, 4);
    if (m.status == NucleusStatus::Found) {
        std::printf(
            "  nucleus: period %lld, size %.4g, %.3g from the centre (searched again in "
            "%.2f s); its orbit and tables take at most %.1f MiB\n",
            (long long)m.period, m.size.size.toDouble(), m.distance.toDouble(),
            SecondsSince(searched), double(DeepReferenceBytes(m.period + 1)) / double(1 << 20));
    } else {
        std::printf("  nucleus: %s\n", ToString(m.status).c_str());
    }
    if (ppm != nullptr) {
        if (FILE* f = std::fopen(ppm, "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", w, h);
            for (std::int32_t r = 0; r < h; ++r) {
                for (std::int32_t c = 0; c < w; ++c) {
                    const Colour p = picture.pixel(c, r);
                    const unsigned char rgb[3] = {static_cast<unsigned char>(RedOf(p)),
                                                  static_cast<unsigned char>(GreenOf(p)),
                                                  static_cast<unsigned char>(BlueOf(p))};
                    std::fwrite(rgb, 1, 3, f);
                }
            }
            std::fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::int32_t scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    kRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    BuildPalettes();
    if (argc > 1 && std::string(argv[1]) == "--big-period") {
        // Minutes: only when asked for.
        BigPeriodPicture(kBigPeriod, 480, 270, argc > 2 ? argv[2] : nullptr);
        // Its agreement with the reference at the centre (an orbit of kMaxOrbitLength points
        // there, as the centre never escapes), on a small picture.
        CompareFirstPicture(kBigPeriod, kBigPeriod.cap, 48, 27);
        return 0;
    }
    // A third argument picks the comparisons to run by their numbers (1 to 9, a to g), e.g. "34".
    const std::string only = argc > 3 ? argv[3] : "123456ab";
    const DeepBenchView& deepest = kAccuracyViews[3];
    if (only.find('1') != std::string::npos) {
        Compare(deepest, 200000, 480 / scale, 270 / scale, 10);
    }
    if (only.find('2') != std::string::npos) {
        Compare(kBoundary30, 20000, 480 / scale, 270 / scale, 3);
    }
    if (only.find('3') != std::string::npos) {
        CompareBruteForce(kBoundary30, 20000, 48, 27);
    }
    if (only.find('4') != std::string::npos) {
        // Deeper, the brute force needs more bits for every step while perturbation does not.
        CompareBruteForce(deepest, 200000, 32, 18);
    }
    if (only.find('5') != std::string::npos) {
        CompareFirstPicture(deepest, 1000000, 48, 27);
    }
    if (only.find('6') != std::string::npos) {
        InteriorPicture(50000000, 723 / scale, 543 / scale);
    }
    if (only.find('7') != std::string::npos) {
        DeepOnly(deepest, 200000, 480 / scale, 270 / scale);
    }
    if (only.find('8') != std::string::npos) {
        Colours(kBoundary30, 20000, 480 / scale, 270 / scale);
    }
    if (only.find('9') != std::string::npos) {
        Colours(deepest, 200000, 480 / scale, 270 / scale);
    }
    if (only.find('a') != std::string::npos) {
        Compare(kSpiral99, 200000, 480 / scale, 270 / scale, 10);
    }
    if (only.find('b') != std::string::npos) {
        Compare(kDendrite99, 200000, 480 / scale, 270 / scale, 10);
    }
    if (only.find('e') != std::string::npos) {
        DeepOnly(kBoundary30, 20000, 480 / scale, 270 / scale);
    }
    if (only.find('f') != std::string::npos) {
        DeepOnly(kSpiral99, 200000, 480 / scale, 270 / scale);
    }
    if (only.find('g') != std::string::npos) {
        DeepOnly(kDendrite99, 200000, 480 / scale, 270 / scale);
    }
    // The agreement of those two with the brute force, on small pictures (the spiral's takes
    // minutes).
    if (only.find('c') != std::string::npos) {
        CompareBruteForce(kSpiral99, 200000, 32, 18);
    }
    if (only.find('d') != std::string::npos) {
        CompareBruteForce(kDendrite99, 200000, 48, 27);
    }
    return 0;
}
