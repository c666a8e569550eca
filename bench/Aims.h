#pragma once
// What a benchmark's figures aim at. Each figure with an aim is judged as it is printed, and the
// process ends with status 1 when any missed, or when a figure could not be measured at all: a run
// that misses fails wherever it runs, not only for whoever reads its lines.
#include <benchmark/benchmark.h>
#include <cstdio>

namespace Aims {

inline int& missed()
{
    static int count = 0;
    return count;
}

// "met" or "NOT MET"; a miss is counted.
inline const char* judge(bool met)
{
    if (!met) ++missed();
    return met ? "met" : "NOT MET";
}

// A figure that could not be measured meets no aim.
inline void fail(benchmark::State& state, const char* why)
{
    ++missed();
    state.SkipWithError(why);
}

// The process's exit status, after a line naming how many aims were missed.
inline int exitStatus()
{
    if (missed() == 0) return 0;
    std::fprintf(stderr, "%d aim(s) missed\n", missed());
    return 1;
}

} // namespace Aims
