// The long form of the kernels' differential check: many operand pairs per single operation of
// the AVX-512 emulation, and many whole orbits per set of points through each kernel that
// iterates several points at once (the emulation, where it runs, and the paired x87 loop, on
// scattered points and on the same points as rows), every result compared with the x87 loop's
// bit for bit. Prints the counts; exits non-zero on any mismatch.
// Usage: kernel_check [scale, default 1] [seed, default 1]

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kernel_cases.h"

using namespace kernelcases;

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 1;
    if (!Avx512KernelRuns()) {
        std::printf("the AVX-512 kernel cannot run on this processor: its checks are skipped\n");
    }
    const auto start = std::chrono::steady_clock::now();
    std::int64_t failures = 0;

    const struct {
        Avx512Operation op;
        const char* what;
    } operations[] = {
        {Avx512Operation::Add, "a + b"},
        {Avx512Operation::Multiply, "a * b"},
        {Avx512Operation::MultiplyTwice, "(a * 2) * b"},
        {Avx512Operation::Square, "a * a"},
        {Avx512Operation::SubtractMagnitudes, "|a| - |b|"},
    };
    const auto pairs = std::int64_t(20e6 * scale);
    for (const auto& o : operations) {
        if (!Avx512KernelRuns()) {
            break;
        }
        const OperationCounts c = CheckOperation(o.op, pairs, seed * 1000 + int(o.op));
        std::printf(
            "operation %-12s pairs %11lld  compared %11lld  mismatches %lld  flagged (redone "
            "on x87) %lld  exact ties %lld  gaps of 65 %lld\n",
            o.what, static_cast<long long>(pairs), static_cast<long long>(c.compared),
            static_cast<long long>(c.mismatches), static_cast<long long>(c.flagged),
            static_cast<long long>(c.ties), static_cast<long long>(c.gap65));
        if (c.mismatches != 0) {
            std::printf("  first: %s\n", c.firstMismatch.c_str());
        }
        failures += c.mismatches;
    }

    const struct {
        PointSet set;
        double count;
        std::int32_t cap;
    } sets[] = {
        {PointSet::Box, 200000, 5000},       {PointSet::Boundary, 100000, 20000},
        {PointSet::Deep, 100000, 20000},     {PointSet::Interior, 20000, 5000},
        {PointSet::ColdPaths, 200000, 5000},
    };
    for (const OrbitKernel kernel : {OrbitKernel::Avx512, OrbitKernel::X87Pairs}) {
        if (!Runs(kernel)) {
            continue;
        }
        for (const auto& s : sets) {
            for (const bool rows : {false, true}) {
                const auto count = std::size_t(s.count * scale);
                const std::vector<Point> points = Points(s.set, count, seed * 100 + int(s.set));
                const OrbitCounts c =
                    CheckOrbits(kernel, rows ? AsRows(points) : points, s.cap, 1e20L);
                std::printf(
                    "%-8s orbits %-10s %-7s points %8lld  cap %5d  iterations %12lld  in lanes "
                    "%8lld  mismatches %lld\n",
                    Name(kernel), Name(s.set), rows ? "as rows" : "",
                    static_cast<long long>(c.points), s.cap, static_cast<long long>(c.iterations),
                    static_cast<long long>(c.inLanes), static_cast<long long>(c.mismatches));
                if (c.mismatches != 0) {
                    std::printf("  first: %s\n", c.firstMismatch.c_str());
                }
                failures += c.mismatches;
            }
        }
    }
    std::printf("%s in %.0f s\n", failures == 0 ? "no mismatches" : "MISMATCHES",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return failures == 0 ? 0 : 1;
}
