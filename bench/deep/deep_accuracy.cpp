// Agreement of the deep renderer's arithmetic paths with the MPFR brute force on the deep views
// of views.h, and the check that the brute force's own precision is enough (64 more bits give
// the same picture).
// With --values first: the values N, NF and DE of the deep renderer's raw data against those of
// the brute force, pixel by pixel.
// Usage: deep_accuracy [--values] [width height [first-view last-view]]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bruteforce.h"
#include "common.h"
#include "palette.h"

namespace {

// The brute force's picture; kept in a file of the working folder when FRAVELO_BRUTE_CACHE is
// set, as it takes minutes.
Bitmap BruteForce(const ViewState& state, const DeepCentre& centre, std::int32_t w, std::int32_t h,
                  long bits, int view) {
    Bitmap b;
    b.setSize(w, h);
    const bool cache = std::getenv("FRAVELO_BRUTE_CACHE") != nullptr;
    const std::string name = "brute-" + std::to_string(view) + "-" + std::to_string(w) + "x" +
                             std::to_string(h) + "-" + std::to_string(state.maxIterations) + "-" +
                             std::to_string(bits) + ".bin";
    if (cache) {
        if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
            bool ok = true;
            for (std::int32_t r = 0; r < h && ok; ++r) {
                ok = std::fread(b.row(r), sizeof(Colour), std::size_t(w), f) == std::size_t(w);
            }
            std::fclose(f);
            if (ok) {
                return b;
            }
        }
    }
    QuietProgress progress;
    const auto start = Clock::now();
    RenderRowsBruteForce(b, state, centre, progress, bits);
    std::printf("  brute force at %ld bits: %.1f s\n", bits, SecondsSince(start));
    if (cache) {
        if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
            for (std::int32_t r = 0; r < h; ++r) {
                std::fwrite(b.row(r), sizeof(Colour), std::size_t(w), f);
            }
            std::fclose(f);
        }
    }
    return b;
}

// The share of pixels with the brute force's N, and among those that escape, the shares with NF
// within 0.01 and DE within 1%, with the largest differences; true when N agrees on 99.5% of the
// pixels and NF on 99.5% of those that escape.
bool CompareValues(const ViewState& state, const DeepCentre& centre, std::int32_t w, std::int32_t h,
                   long bits) {
    const DeepMapping map = DeepMapping::For(state, w, h);
    std::vector<PixelValues> brute;
    const auto start = Clock::now();
    for (std::int32_t r = 0; r < h; ++r) {
        for (std::int32_t f = 0; f < w; ++f) {
            brute.push_back(BruteForceValues(centre, map.dx(f), map.dy(r), state.maxIterations,
                                             state.limit, state.widthX / w, bits));
        }
    }
    std::printf("  brute force values: %.1f s\n", SecondsSince(start));
    QuietProgress progress;
    bool ok = true;
    const struct {
        const char* name;
        DeepOptions options;
    } paths[] = {
        {"automatic", {}},
        {"automatic, centre", {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre}},
        {"80-bit", {DeepArithmetic::Extended, true, nullptr}},
    };
    for (const auto& path : paths) {
        Bitmap bitmap;
        bitmap.setSize(w, h);
        RawPicture raw;
        RenderColouredRowsDeep(bitmap, state, centre, progress, &raw, std::nullopt, path.options);
        std::int64_t sameN = 0, escaped = 0, nfClose = 0, deClose = 0;
        double nfMax = 0, deMax = 0;
        for (std::size_t k = 0; k < brute.size(); ++k) {
            if (raw.n[k] != std::uint32_t(brute[k].n)) {
                continue;
            }
            ++sameN;
            if (brute[k].n == 0) {
                continue;
            }
            ++escaped;
            const double nf = std::fabs(raw.nf[k] - brute[k].nf);
            const double de = std::fabs(raw.de[k] / brute[k].de - 1);
            nfClose += nf <= 0.01;
            deClose += de <= 0.01;
            nfMax = std::max(nfMax, nf);
            deMax = std::max(deMax, de);
        }
        const double agree = 100.0 * double(sameN) / double(brute.size());
        std::printf(
            "  %-8s N %.2f%% agree; of %lld escaping: NF within 0.01 %.2f%% (largest "
            "%.2g), DE within 1%% %.2f%% (largest %.2g)\n",
            path.name, agree, (long long)escaped,
            100.0 * double(nfClose) / double(std::max<std::int64_t>(escaped, 1)), nfMax,
            100.0 * double(deClose) / double(std::max<std::int64_t>(escaped, 1)), deMax);
        ok = ok && agree >= 99.5 && double(nfClose) >= 0.995 * double(escaped);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool values = argc > 1 && std::string(argv[1]) == "--values";
    if (values) {
        --argc;
        ++argv;
    }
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
        if (values) {
            ok = CompareValues(state, centre, w, h, bits) && ok;
            continue;
        }
        const Bitmap brute = BruteForce(state, centre, w, h, bits, k);
        const Bitmap finer = BruteForce(state, centre, w, h, bits + 64, k);
        const std::int64_t moved = Differing(brute, finer);
        std::printf("  with %ld bits: %lld pixels differ\n", bits + 64, (long long)moved);
        ok = ok && moved == 0;
        const struct {
            const char* name;
            DeepOptions options;
        } paths[] = {
            {"automatic", {}},
            {"automatic, centre",
             {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre}},
            {"80-bit, table", {DeepArithmetic::Extended, true, nullptr}},
            {"80-bit, no table", {DeepArithmetic::Extended, false, nullptr}},
            {"double unchecked, table", {DeepArithmetic::DoubleUnchecked, true, nullptr}},
            {"double unchecked, no table", {DeepArithmetic::DoubleUnchecked, false, nullptr}},
            {"double checked, table", {DeepArithmetic::Double, true, nullptr}},
            {"vector checked, table", {DeepArithmetic::DoubleVector, true, nullptr}},
        };
        for (const auto& path : paths) {
            Bitmap deep;
            deep.setSize(w, h);
            DeepStats stats;
            DeepOptions options = path.options;
            options.stats = &stats;
            const auto start = Clock::now();
            RenderRowsDeep(deep, state, centre, progress, options);
            const double seconds = SecondsSince(start);
            const std::int64_t differ = Differing(deep, brute);
            const double agree = 100.0 * double(std::int64_t(w) * h - differ) / double(w * h);
            std::printf(
                "  %-27s %8.3f%% agree (%3lld differ), %6.2f s, %lld drawn again in 80-bit\n",
                path.name, agree, (long long)differ, seconds, (long long)stats.redrawn.load());
            if (path.options.arithmetic == DeepArithmetic::Automatic) {
                ok = ok && agree >= 99.5;
            }
        }
    }
    std::printf(ok ? "all views agree\n" : "FAILED\n");
    return ok ? 0 : 1;
}
