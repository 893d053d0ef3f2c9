// Agreement of the deep renderer's arithmetic paths with the MPFR brute force on the deep views
// of views.h, and the check that the brute force's own precision is enough (64 more bits give
// the same picture).
// Usage: deep_accuracy [width height [first-view last-view]]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bruteforce.h"
#include "common.h"
#include "palette.h"

namespace {

std::int64_t Differing(const Bitmap& a, const Bitmap& b) {
    std::int64_t n = 0;
    for (std::int32_t r = 0; r < a.height(); ++r) {
        for (std::int32_t c = 0; c < a.width(); ++c) {
            n += a.pixel(c, r) != b.pixel(c, r);
        }
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int32_t w = argc > 2 ? std::atoi(argv[1]) : 64;
    const std::int32_t h = argc > 2 ? std::atoi(argv[2]) : 36;
    const int first = argc > 4 ? std::atoi(argv[3]) : 0;
    const int last = argc > 4 ? std::atoi(argv[4]) : int(std::size(kAccuracyViews)) - 1;
    BuildPalettes();
    QuietProgress progress;
    bool ok = true;
    for (int k = first; k <= last; ++k) {
        const DeepBenchView& v = kAccuracyViews[k];
        ViewState state = StateOf(v, v.cap);
        const DeepCentre centre = CentreOf(v, state, w, h);
        const long bits = BruteForceBits(state, centre, w, h);
        std::printf("%s, %d x %d, cap %d, brute force at %ld bits\n", v.name, w, h, v.cap, bits);
        Bitmap brute;
        brute.setSize(w, h);
        auto start = Clock::now();
        RenderRowsBruteForce(brute, state, centre, progress, bits);
        std::printf("  brute force %.1f s\n", SecondsSince(start));
        Bitmap finer;
        finer.setSize(w, h);
        RenderRowsBruteForce(finer, state, centre, progress, bits + 64);
        const std::int64_t moved = Differing(brute, finer);
        std::printf("  with %ld bits: %lld pixels differ\n", bits + 64, (long long)moved);
        ok = ok && moved == 0;
        const struct {
            const char* name;
            DeepOptions options;
        } paths[] = {
            {"automatic", {}},
            {"80-bit, table", {DeepArithmetic::Extended, true, nullptr}},
            {"80-bit, no table", {DeepArithmetic::Extended, false, nullptr}},
            {"double, table", {DeepArithmetic::Double, true, nullptr}},
            {"double, no table", {DeepArithmetic::Double, false, nullptr}},
            {"double vector, table", {DeepArithmetic::DoubleVector, true, nullptr}},
        };
        for (const auto& path : paths) {
            Bitmap deep;
            deep.setSize(w, h);
            start = Clock::now();
            RenderRowsDeep(deep, state, centre, progress, path.options);
            const double seconds = SecondsSince(start);
            const std::int64_t differ = Differing(deep, brute);
            const double agree = 100.0 * double(std::int64_t(w) * h - differ) / double(w * h);
            std::printf("  %-22s %8.3f%% agree (%lld differ), %.2f s\n", path.name, agree,
                        (long long)differ, seconds);
            if (path.options.arithmetic == DeepArithmetic::Automatic) {
                ok = ok && agree >= 99.5;
            }
        }
    }
    std::printf(ok ? "all views agree\n" : "FAILED\n");
    return ok ? 0 : 1;
}
