// Times the command-line export with each colouring (smooth, distance shading, relief, both
// shadings, 2 x 2 samples) against the bands, end to end, on the 1920 x 1080 default view and on
// a boundary view, side by side in one run: the settings take turns within each round, so that
// a machine whose speed drifts slows them alike, and the medians over the rounds are compared.
// Usage: colours_bench <path of the fravelo program> [rounds, 5]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Setting {
    const char* name;
    std::vector<std::string> options;
};

struct View {
    const char* name;
    std::vector<std::string> options;
};

struct Times {
    double wall = -1;
    double cpu = -1;
};

// One export in a child process: its wall time and the CPU time of all its threads, or
// negative times when it failed.
Times RunExport(const std::string& program, const View& view, const Setting& setting) {
    std::vector<std::string> words = {program, "--export", "/tmp/fravelo_colours_bench.bmp",
                                      "--quiet"};
    words.insert(words.end(), view.options.begin(), view.options.end());
    words.insert(words.end(), setting.options.begin(), setting.options.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {};
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec) +
            double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec);
    return t;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: colours_bench <fravelo> [rounds]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<View> views = {
        {"default 1920x1080 cap 1000",
         {"--bitmap-width", "1920", "--bitmap-height", "1080", "--iterations", "1000"}},
        {"boundary 960x540 cap 5000",
         {"--bitmap-width", "960", "--bitmap-height", "540", "--iterations", "5000", "--center-x",
          "-0.743643887037151", "--center-y", "0.131825904205330", "--width-x", "1e-9",
          "--height-y", "1e-9*540/960"}},
    };
    const std::vector<Setting> settings = {
        {"bands", {}},
        {"smooth", {"--colouring", "smooth"}},
        {"smooth + distance", {"--colouring", "smooth", "--shading", "distance"}},
        {"smooth + relief", {"--colouring", "smooth", "--shading", "relief"}},
        {"smooth + both", {"--colouring", "smooth", "--shading", "distance,relief"}},
        {"smooth 2x2", {"--colouring", "smooth", "--samples", "2"}},
        {"bands 2x2", {"--samples", "2"}},
    };
    int failures = 0;
    for (const View& view : views) {
        std::vector<std::vector<double>> wall(settings.size()), cpu(settings.size());
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t s = 0; s < settings.size(); ++s) {
                const Times t = RunExport(program, view, settings[s]);
                if (t.wall < 0) {
                    std::fprintf(stderr, "%s, %s: the export failed\n", view.name,
                                 settings[s].name);
                    ++failures;
                    continue;
                }
                wall[s].push_back(t.wall);
                cpu[s].push_back(t.cpu);
            }
        }
        std::printf("%s (medians of %d rounds)\n", view.name, rounds);
        std::printf("  %-20s %8s %8s %10s %10s\n", "setting", "wall s", "cpu s", "wall/bands",
                    "cpu/bands");
        const double bandsWall = Median(wall[0]);
        const double bandsCpu = Median(cpu[0]);
        for (std::size_t s = 0; s < settings.size(); ++s) {
            const double w = Median(wall[s]);
            const double c = Median(cpu[s]);
            std::printf("  %-20s %8.3f %8.3f %9.2fx %9.2fx\n", settings[s].name, w, c,
                        w / bandsWall, c / bandsCpu);
        }
    }
    std::remove("/tmp/fravelo_colours_bench.bmp");
    return failures == 0 ? 0 : 1;
}
