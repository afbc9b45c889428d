// The choice of the run converter: the AVX2 variant where the processor has every feature it
// is built with (AVX2 and FMA), else the portable loop. The CPU check runs once; the choice can be
// narrowed to the portable loop at any time, so that both stay testable on one machine.
#include <atomic>

#include "color/lab_run.h"
#include "isa/lab_run_avx2.h"

namespace vuro::lab {
namespace {

using RunConverter = void (*)(const uint8_t *, std::size_t, float *, float *, float *);

RunConverter tuned() {
#ifdef VURO_ISA_LAB_RUN_AVX2
  static const RunConverter chosen =
      vuro_isa_lab_run_avx2_runs() ? convertRunAvx2 : convertRunScalar;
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
