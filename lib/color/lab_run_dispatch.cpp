// The choice of the run converter: the AVX2 variant where the processor has it, else the
// portable loop. The CPU check runs once; the choice can be narrowed to the portable loop at
// any time, so that both stay testable on one machine.
#include <atomic>

#include "color/lab_run.h"

namespace vuro::lab {
namespace {

using RunConverter = void (*)(const uint8_t *, std::size_t, float *, float *, float *);

RunConverter tuned() {
#ifdef VURO_HAVE_AVX2_RUNS
  static const RunConverter chosen =
      __builtin_cpu_supports("avx2") ? convertRunAvx2 : convertRunScalar;
#else
  static const RunConverter chosen = convertRunScalar;
#endif
  return chosen;
}

std::atomic<bool> tunedAllowed{true};

}  // namespace

void convertRun(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA, float *dstB) {
  const RunConverter run =
      tunedAllowed.load(std::memory_order_relaxed) ? tuned() : convertRunScalar;
  run(src, pixels, dstL, dstA, dstB);
}

void allowTunedRuns(bool allow) {
  tunedAllowed.store(allow, std::memory_order_relaxed);
}

bool tunedRunsActive() {
  return tunedAllowed.load(std::memory_order_relaxed) && tuned() != convertRunScalar;
}

}  // namespace vuro::lab
