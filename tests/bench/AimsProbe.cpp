// A benchmark built the way the real ones are, whose one figure is judged against the aim named on
// its command line (--aim-ms=N: the figure must come out under N ms), or cannot be measured at all
// (--unmeasured), so that a run that misses can be asked for.
#include "Aims.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double aimMs = 1e9;
bool unmeasured = false;

void BM_Sum(benchmark::State& state)
{
    if (unmeasured) {
        Aims::fail(state, "nothing to measure");
        return;
    }
    double longestMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        long sum = 0;
        for (long i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(sum += i);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (took.count() > longestMs) longestMs = took.count();
    }
    std::printf("summing a thousand numbers: %.4f ms (aim: under %g: %s)\n", longestMs, aimMs,
        Aims::judge(longestMs < aimMs));
}

} // namespace

BENCHMARK(BM_Sum)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--aim-ms=", 9) == 0)
            aimMs = std::atof(argv[i] + 9);
        else if (std::strcmp(argv[i], "--unmeasured") == 0)
            unmeasured = true;
        else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return Aims::exitStatus();
}
