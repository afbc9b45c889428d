// Seed-distance kernel: for every seed of a range, its search window clipped to the image and
// a block of 16-bit distances from the seed to every pixel of that window.
//
// A distance is colour + weighted spatial term, both in 1/64 unit, one of them scaled down by
// a power of two (the sign of shiftFactor picks which). This file does the per-seed work: the
// polling of the compute recommendation, the window, the seed colour and position, and the
// bounds; the pixel loop is a block routine (scalar reference or AVX2, same results), chosen
// once per call.
//
// Polling: the recommendation is asked before seed n whenever n - seedStart is a multiple of
// p = count / 10, about ten times per call. Ranges of fewer than ten seeds would give p = 0;
// they poll before every seed (p = 1), so even a one-seed call can be stopped.
//
// Indexing is by absolute seed index, so calls over adjacent ranges fill one pair of output
// arrays as a single call would. The entry checks, before the kernel runs, that every bound,
// colour and position fits its type and every window its block; the kernel trusts them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "isa/seed_distance_avx2.h"
#include "isa/seed_distance_avx512.h"
#include "platform/compute.h"
#include "platform/kernel_result.h"
#include "slic/seed_distance.h"
#include "slic/seed_geometry.h"
#include "vuro/slic.h"

namespace vuro::slic {
namespace {

constexpr int32_t kPollsPerCall = 10;

using BlockRoutine = void (*)(const DistanceBlock &);

BlockRoutine blockRoutine(DistanceKernel kernel) {
#if defined(VURO_ISA_SEED_DISTANCE_AVX512)
  if (kernel == DistanceKernel::best && distanceAvx512Available()) return distanceBlockAvx512;
#endif
#if defined(VURO_ISA_SEED_DISTANCE_AVX2)
  if (kernel != DistanceKernel::scalar && distanceAvx2Available()) return distanceBlockAvx2;
#endif
  (void)kernel;
  return distanceBlockScalar;
}

}  // namespace

bool distanceAvx2Available() {
#if defined(VURO_ISA_SEED_DISTANCE_AVX2)
  return vuro_isa_seed_distance_avx2_runs();
#else
  return false;
#endif
}

bool distanceAvx512Available() {
#if defined(VURO_ISA_SEED_DISTANCE_AVX512)
  return vuro_isa_seed_distance_avx512_runs();
#else
  return false;
#endif
}

int32_t seedDistances(const DistanceCall &c, DistanceKernel kernel) {
  if (c.seedStop <= c.seedStart) return kKernelDone;
  const int64_t count = static_cast<int64_t>(c.seedStop) - c.seedStart;
  const int64_t period = std::max<int64_t>(count / kPollsPerCall, 1);
  const BlockRoutine routine = blockRoutine(kernel);
  const float off = static_cast<float>(c.offset);

  int64_t untilPoll = 0;
  for (int32_t n = c.seedStart; n < c.seedStop; ++n, --untilPoll) {
    if (untilPoll == 0) {
      if (recommendationRefuses()) return kKernelRefused;
      untilPoll = period;
    }
    const float kx = c.kseedsx[n];
    const float ky = c.kseedsy[n];
    const Window w = seedWindow(kx, ky, off, c.width, c.height);
    int16_t *bounds = c.blockBounds + 4 * static_cast<std::ptrdiff_t>(n);
    bounds[0] = static_cast<int16_t>(w.x0);
    bounds[1] = static_cast<int16_t>(w.y0);
    bounds[2] = static_cast<int16_t>(w.x1);
    bounds[3] = static_cast<int16_t>(w.y1);
    if (w.empty()) continue;

    const SeedColour colour = seedColour(c.kseedsl[n], c.kseedsa[n], c.kseedsb[n]);
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(w.y0) * c.width + w.x0;
    const DistanceBlock block{
        .l = c.lvec + first,
        .a = c.avec + first,
        .b = c.bvec + first,
        .planeStride = c.width,
        .out = c.distvec + static_cast<std::ptrdiff_t>(n) * c.blockSize,
        .outStride = c.blockWidth,
        .cols = w.x1 - w.x0,
        .rows = w.y1 - w.y0,
        .dx0 = static_cast<int32_t>(seedPosition(kx) - 64 * static_cast<int64_t>(w.x0)),
        .dy0 = static_cast<int32_t>(seedPosition(ky) - 64 * static_cast<int64_t>(w.y0)),
        .seedL = static_cast<uint16_t>(colour.l),
        .seedA = static_cast<uint16_t>(colour.a),
        .seedB = static_cast<uint16_t>(colour.b),
        .invwt = c.invwt,
        .shiftColour = c.shiftFactor > 0,
        .shift = static_cast<uint32_t>(c.shiftFactor < 0 ? -int32_t{c.shiftFactor}
                                                         : int32_t{c.shiftFactor}),
    };
    routine(block);
  }
  return kKernelDone;
}

}  // namespace vuro::slic

extern "C" int32_t vuroSLICdistC(int32_t seedStart, int32_t seedStop, int16_t shiftFactor,
                                 int32_t offset, int32_t width, int32_t height, int32_t blockWidth,
                                 int32_t blockSize, uint16_t invwt_u16, const float *kseedsx,
                                 const float *kseedsy, const float *kseedsl, const float *kseedsa,
                                 const float *kseedsb, const int16_t *lvec_s16,
                                 const int16_t *avec_s16, const int16_t *bvec_s16,
                                 int16_t *blockBounds, uint16_t *distvec) {
  return vuro::slic::seedDistances(
      {seedStart, seedStop, shiftFactor, offset, width, height, blockWidth, blockSize, invwt_u16,
       kseedsx, kseedsy, kseedsl, kseedsa, kseedsb, lvec_s16, avec_s16, bvec_s16, blockBounds,
       distvec},
      vuro::slic::DistanceKernel::best);
}
