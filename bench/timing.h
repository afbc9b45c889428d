// The timing loop shared by every kernel benchmark, and the figures each one reports.
//
// Each call is timed on its own with the steady clock and handed to the library as manual
// time, so that the cache flush of a cold run stays outside the measurement. The figures are
// taken from the median call of a run, which a preempted call or a page fault cannot move;
// with --benchmark_repetitions the median aggregate is then the median of those medians.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/memory_bound.h"

namespace vuro::bench {

// Warm: the inputs were just used and whatever fits is still cached. Cold: every cache level
// was emptied before the call.
enum class Cache { kWarm, kCold };

const char *cacheName(Cache cache);

// Compulsory traffic of one call: each input byte read once, each output byte written once.
struct Traffic {
  double readBytes = 0;
  double writtenBytes = 0;
};

// What the figures are computed from, besides the times.
struct Work {
  double pixels = 0;          // image pixels of one call, for Mpx/s
  Traffic traffic;            // for GB/s and the bound
  unsigned boundThreads = 1;  // threads the kernel runs on, selecting the bandwidth
};

void reportFigures(benchmark::State &state, std::vector<double> &seconds, const Work &work);

// Times `call` (returning the kernel's status) once per iteration; `prepare` runs before it,
// outside the timing, to reset outputs that the kernel accumulates into.
template <class Prepare, class Call>
void timeCalls(benchmark::State &state, Cache cache, const Work &work, Prepare &&prepare,
               Call &&call) {
  std::vector<double> seconds;
  if (cache == Cache::kWarm) {
    prepare();
    benchmark::DoNotOptimize(call());
  }
  for (auto _ : state) {
    prepare();
    if (cache == Cache::kCold) flushCaches();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status = call();
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    seconds.push_back(s);
    if (status != 0) {
      state.SkipWithError(("the call returned status " + std::to_string(status)).c_str());
      return;
    }
  }
  reportFigures(state, seconds, work);
}

}  // namespace vuro::bench
