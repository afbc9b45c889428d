/*
 * Reduces a run's call times to their median and sets the throughput and bound-ratio counters from
 * it.
 */
#include "bench/timing.h"

#include <algorithm>

namespace vuro::bench {

const char *cacheName(Cache cache) {
  return cache == Cache::kCold ? "cold" : "warm";
}

void reportFigures(benchmark::State &state, std::vector<double> &seconds, const Work &work) {
  if (seconds.empty()) return;
  // An even count takes the upper middle: of 4 times, index 2, the third smallest. The selection
  // reorders the caller's vector.
  const auto mid = seconds.begin() + seconds.size() / 2;
  std::nth_element(seconds.begin(), mid, seconds.end());
  const double median = *mid;
  const double bound =
      boundSeconds(work.traffic.readBytes, work.traffic.writtenBytes, work.boundThreads);
  const double bytes = work.traffic.readBytes + work.traffic.writtenBytes;
  state.counters["ms"] = median * 1e3;
  state.counters["Mpx/s"] = work.pixels / median / 1e6;
  state.counters["GB/s"] = bytes / median / 1e9;
  state.counters["bound_ms"] = bound * 1e3;
  // A median of 6 ms against a bound of 2 ms gives 3.
  state.counters["x_bound"] = median / bound;
  state.counters["bw_threads"] = work.boundThreads;
}

}  // namespace vuro::bench
