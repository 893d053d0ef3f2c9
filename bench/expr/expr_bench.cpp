// Evaluations per second of compiled formulas over two variables, this engine (80-bit) against
// muparser (64-bit) on the same formulas, and the ratio of the two.

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "newparser.h"

namespace {

struct Formula {
    const char* ours;
    const char* muparser;  // the same formula in muparser's spelling
};

const Formula kFormulas[] = {
    {"X*Y+SIN(X)/2", "X*Y+sin(X)/2"},
    {"(X^2+Y^2)^0.5", "(X^2+Y^2)^0.5"},
    {"X-2-3+4", "X-2-3+4"},
    {"X*X-Y*Y+0.25", "X*X-Y*Y+0.25"},
    {"(X+1)*(Y-1)/(X*Y+2)", "(X+1)*(Y-1)/(X*Y+2)"},
};

// Formulas here always compile; a prompt would mean a broken benchmark.
struct NoPrompt : UserPrompt {
    std::string InputBox(const std::string&, const std::string& prompt,
                         const std::string&) override {
        throw std::runtime_error(prompt);
    }
    void MessageBox(const std::string&, const std::string&) override {}
};

void Ours(benchmark::State& state, const char* text) {
    NoPrompt prompt;
    Tparser parser(text, {"X", "Y"}, prompt);
    TExtendedDynArray values = {0.5L, 1.5L};
    for (auto _ : state) {
        values[0] += 1e-9L;
        benchmark::DoNotOptimize(parser.Evaluate(values));
    }
    if (parser.errorCount != 0) {
        state.SkipWithError("evaluation failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void MuParser(benchmark::State& state, const char* text) {
    double x = 0.5, y = 1.5;
    mu::Parser parser;
    parser.DefineVar("X", &x);
    parser.DefineVar("Y", &y);
    parser.SetExpr(text);
    parser.Eval();  // the first evaluation builds the byte code
    for (auto _ : state) {
        x += 1e-9;
        benchmark::DoNotOptimize(parser.Eval());
    }
    state.SetItemsProcessed(state.iterations());
}

// The caller's part of each evaluation of ours above, alone: X is an 80-bit value, stored and
// read straight back by the next iteration, which waits for the store to complete (muparser's X
// is a double, which the processor forwards from the store).
void CallerAlone(benchmark::State& state) {
    TExtendedDynArray values = {0.5L, 1.5L};
    for (auto _ : state) {
        values[0] += 1e-9L;
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The console output, plus the rate of every benchmark kept for the ratios: of its single run,
// or the median of its repetitions.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end() &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
                rates[run.run_name.function_name] = rate->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Formula& f : kFormulas) {
        benchmark::RegisterBenchmark((std::string("fravelo/") + f.ours).c_str(), Ours, f.ours);
        benchmark::RegisterBenchmark((std::string("muparser/") + f.ours).c_str(), MuParser,
                                     f.muparser);
    }
    benchmark::RegisterBenchmark("caller/X+=1e-9 alone", CallerAlone);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-24s %14s %14s %8s\n", "formula", "fravelo/s", "muparser/s", "ratio");
    for (const Formula& f : kFormulas) {
        const double ours = reporter.rates[std::string("fravelo/") + f.ours];
        const double theirs = reporter.rates[std::string("muparser/") + f.ours];
        if (ours > 0 && theirs > 0) {
            std::printf("%-24s %14.3g %14.3g %8.2f\n", f.ours, ours, theirs, ours / theirs);
        }
    }
    const double caller = reporter.rates["caller/X+=1e-9 alone"];
    if (caller > 0) {
        std::printf("the caller's update of X alone takes %.1f ns of each evaluation of ours\n",
                    1e9 / caller);
    }
    benchmark::Shutdown();
    return 0;
}
