// The method front-ends. Each asks the compute recommendation, fixes the conversion's worker
// count (computeStatQ and RGB2LABQ), logs, times its kernel with the microsecond clock and the
// cycle counter, and maps the kernel's result to the method's status (platform/kernel_result.h):
// done becomes 0, no memory (only the statistics kernel takes memory) 2, refused 13.
//
// SLICDistQ logs its enter line and starts its clocks before it asks the recommendation, so a
// refusal there comes after the enter line and logs no time line.
#include <atomic>
#include <cstdint>

#include "lumo/lumo_skel.h"
#include "platform/compute.h"
#include "platform/kernel_result.h"
#include "platform/log.h"
#include "vuro/color.h"
#include "vuro/methods.h"
#include "vuro/remote.h"
#include "vuro/slic.h"
#include "zep/zep.h"

namespace vuro {
namespace {

// Used when lumo_num_workers is not there to give a count: family 50 gets 4 workers, any other
// family, or a platform without the family query, gets 3.
constexpr int32_t kDefaultWorkers = 3;
constexpr int32_t kFamily50Workers = 4;
constexpr uint32_t kFamily50 = 50;

constexpr int kStatTimeLine = 117;
constexpr int kRgbEnterLine = 166;
constexpr int kRgbTimeLine = 173;
constexpr int kDistEnterLine = 187;
constexpr int kDistTimeLine = 209;

// Picks the count from the first source that exists. A present lumo_num_workers wins with whatever
// it holds, even on family 50; the chip family is asked only without it.
void setWorkerCount() {
  int32_t workers = kDefaultWorkers;
  // The address is null when the platform does not supply the symbol, so this test has to come
  // before the read. The family query below is guarded in the same way.
  if (&lumo_num_workers != nullptr) {
    workers = std::atomic_ref<int32_t>(lumo_num_workers).load(std::memory_order_relaxed);
  } else if (&ZEP_get_chip_family_id != nullptr && ZEP_get_chip_family_id() == kFamily50) {
    workers = kFamily50Workers;
  }
  sharedWord(local_num_workers).store(workers, std::memory_order_relaxed);
}

// Time first, then cycles, before the kernel; cycles, then time, after it.
class KernelClock {
 public:
  // The cycle window lies inside the time window, so the logged time also covers the two cycle
  // counter reads.
  KernelClock() : t0_(ZEP_perf_get_time_us()), c0_(ZEP_perf_get_pcycles()) {}

  // Cycles per microsecond are MHz: 3,000,000 cycles in 2,000 us log as 1500. The division drops
  // the fraction.
  void stopAndLog(int line, const char *format) const {
    const uint64_t c1 = ZEP_perf_get_pcycles();
    const uint64_t t1 = ZEP_perf_get_time_us();
    const uint64_t cycles = c1 - c0_;
    const uint64_t micros = t1 - t0_;
    // A kernel that ends within one tick of the microsecond clock gives 0 elapsed, which would
    // divide by zero; 0 MHz is logged instead.
    const uint64_t mhz = micros == 0 ? 0 : cycles / micros;
    // The casts match the variadic arguments to %lu and %d. Time and cycles keep their low 32
    // bits, so a logged time wraps after about 71 minutes, while the MHz value comes from the full
    // 64-bit differences.
    logLine(kImpSource, line, format, static_cast<unsigned long>(static_cast<uint32_t>(micros)),
            static_cast<unsigned long>(static_cast<uint32_t>(cycles)),
            static_cast<int>(static_cast<uint32_t>(mhz)));
  }

 private:
  // Members are initialised in declaration order, whatever the constructor's list says, so
  // swapping these two fields would swap the clock reads.
  uint64_t t0_;
  uint64_t c0_;
};

}  // namespace
}  // namespace vuro

extern "C" {

// The unnamed int32 parameters are the buffer lengths. The remote entry has checked them against
// the dimensions before this call; nothing here does, so a direct caller must pass buffers that
// fit.
int32_t vuroObjectSegmentation_computeStatQ(const int32_t *klabels, int32_t, const float *m_lvec,
                                            int32_t, const float *m_avec, int32_t,
                                            const float *m_bvec, int32_t, uint32_t srcWidth,
                                            uint32_t srcHeight, uint32_t srcStride,
                                            uint8_t *stat_info, int32_t, uint32_t numSeeds) {
  using namespace vuro;
  // Asked before the count is stored, so a refused call leaves local_num_workers as it was.
  if (recommendationRefuses()) return VURO_STATUS_REFUSED;
  setWorkerCount();
  const KernelClock clock;
  const int32_t r = computeStatisticsQ(klabels, m_lvec, m_avec, m_bvec, srcWidth, srcHeight,
                                       srcStride, stat_info, numSeeds);
  clock.stopAndLog(kStatTimeLine,
                   "vuroObjectSegmentation_computeStatQ- Time: %lu us, Cycles: %lu,  apparent "
                   "DSP clock, %d MHz");
  return methodStatus(r);
}

// The three unnamed float inputs belong to the method's layout but are not used: the planes are
// computed from img alone.
int32_t vuroObjectSegmentation_RGB2LABQ(const uint8_t *img, int32_t, uint32_t srcWidth,
                                        uint32_t srcHeight, uint32_t srcStride, const float *,
                                        int32_t, const float *, int32_t, const float *, int32_t,
                                        float *m_lvec, int32_t, float *m_avec, int32_t,
                                        float *m_bvec, int32_t) {
  using namespace vuro;
  if (recommendationRefuses()) return VURO_STATUS_REFUSED;
  // Has to precede the kernel, whose driver reads the count.
  setWorkerCount();
  logLine(kImpSource, kRgbEnterLine,
          "Enter RGB2LABQ function: srcWidth:%d, srcHeight:%d, srcStride:%d",
          static_cast<int>(srcWidth), static_cast<int>(srcHeight), static_cast<int>(srcStride));
  const KernelClock clock;
  const int32_t r =
      vuroRGB2LABu8f32C_fixed(img, srcWidth, srcHeight, srcStride, m_lvec, m_avec, m_bvec);
  // Logged whatever the kernel returned, so a refusal inside the kernel still leaves a time line,
  // unlike one at the check above.
  clock.stopAndLog(kRgbTimeLine,
                   "vuroObjectSegmentation_RGB2LABQ- Time: %lu us, Cycles: %lu,  apparent DSP "
                   "clock, %d MHz");
  return methodStatus(r);
}

int32_t vuroObjectSegmentation_SLICDistQ(
    int32_t seedStart, int32_t seedStop, int16_t shiftFactor, int32_t offset, int32_t width,
    int32_t height, int32_t blockWidth, int32_t blockSize, uint16_t invwt_u16, const float *kseedsx,
    int32_t, const float *kseedsy, int32_t, const float *kseedsl, int32_t, const float *kseedsa,
    int32_t, const float *kseedsb, int32_t, const int16_t *lvec_s16, int32_t,
    const int16_t *avec_s16, int32_t, const int16_t *bvec_s16, int32_t, int16_t *blockBounds,
    int32_t, uint16_t *distvec, int32_t) {
  using namespace vuro;
  logLine(kImpSource, kDistEnterLine, "Enter SLICDistQ function: srcWidth:%d, srcHeight:%d",
          static_cast<int>(width), static_cast<int>(height));
  // Started before the recommendation is asked, so the logged time includes that query, which the
  // other two methods leave out.
  const KernelClock clock;
  if (recommendationRefuses()) return VURO_STATUS_REFUSED;
  const int32_t r =
      vuroSLICdistC(seedStart, seedStop, shiftFactor, offset, width, height, blockWidth, blockSize,
                    invwt_u16, kseedsx, kseedsy, kseedsl, kseedsa, kseedsb, lvec_s16, avec_s16,
                    bvec_s16, blockBounds, distvec);
  clock.stopAndLog(kDistTimeLine,
                   "vuroObjectSegmentation_SLICDistQ- Time: %lu us, Cycles: %lu,  apparent DSP "
                   "clock, %d MHz");
  // Comes after the time line, so that line is already out if an unknown result traps here.
  return methodStatus(r);
}

}  // extern "C"
