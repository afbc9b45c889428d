// The parallel conversion driver vuroRGB2LABu8f32C_fixed and its worker job rgb2lab_callback.
//
// The driver cuts the rows into blocks of about 80 (splitRows), submits one job per worker with
// one shared record and waits on the token. Each job draws block indices from the record's
// atomic counter until a block would start past the last row, asks the compute recommendation
// once per block and converts it:
// - odd widths through vuroRGB2LABu8f32C_fixed_opt, plane rows srcStride apart;
// - even widths row by row through RGB2LAB_rowQ, plane rows srcWidth apart.
// Every block starts at pixel start * srcStride of the image and of the planes; inside a block
// the source rows are 4 * srcWidth bytes apart.
//
// A call's status is its own word on the driver's stack: a refused block sets it to 2 and no
// later block sets it back, so rows left unconverted are never reported as success. The
// exported retVal is kept as well: cleared at the start of each call, set to 2 by every refused
// block. Jobs that start after a refusal in their call convert nothing.
//
// The wide-vector branch is taken only when the enable word is positive, which this driver
// never sets: it cannot tell here whether the buffers meet the vector unit's alignment.
#include <cstddef>

#include "color/lab_job.h"
#include "color/lab_row_kernel.h"
#include "color/lab_status.h"
#include "color/lab_wide_vector.h"
#include "lumo/lumo_skel.h"
#include "platform/compute.h"
#include "platform/log.h"
#include "vuro/color.h"
#include "vuro/methods.h"

namespace {

using namespace vuro::lab;

constexpr int kWorkersLine = 631;
constexpr int kScalarLine = 659;
constexpr int kReservedLine = 665;
constexpr int kLockLine = 574;
constexpr int kOddLine = 604;
constexpr int kEvenLine = 609;
constexpr int kLockMode = 2;
constexpr int kNoWait = 0;
constexpr std::size_t kPixelBytes = 4;

std::atomic_ref<int32_t> callStatus(const rgb2lab_job_t &job) {
  return std::atomic_ref<int32_t>(*job.status);
}

void recordRefusal(const rgb2lab_job_t &job) {
  callStatus(job).store(kBlockRefused, std::memory_order_relaxed);
}

int32_t convertEvenBlock(const rgb2lab_job_t &job, std::size_t off, uint32_t rows) {
  if (blockRefused()) return kBlockRefused;
  const RowConstants constants = rowConstants();
  for (uint32_t r = 0; r < rows; ++r) {
    const std::size_t at = off + static_cast<std::size_t>(r) * job.srcWidth;
    RGB2LAB_rowQ(job.img + kPixelBytes * at, static_cast<int32_t>(job.srcWidth), job.m_lvec + at,
                 job.m_avec + at, job.m_bvec + at, srgbLinearLUT, cubeRootLUT,
                 constants.coeff.data(), constants.scale.data());
  }
  return kBlockDone;
}

void convertBlocks(rgb2lab_job_t &job, bool vectorUnit) {
  std::atomic_ref<uint32_t> next(job.nextBlock);
  for (;;) {
    const uint64_t b = next.fetch_add(1, std::memory_order_relaxed);
    const uint64_t start = b * job.rowsPerBlock;
    if (start >= job.srcHeight) return;
    const auto rows =
        static_cast<uint32_t>(std::min<uint64_t>(job.srcHeight - start, job.rowsPerBlock));
    const std::size_t off = static_cast<std::size_t>(start) * job.srcStride;
    const uint8_t *img = job.img + kPixelBytes * off;
    int32_t result;
    if (vectorUnit) {
      result = convertWide(img, job.srcWidth, rows, job.m_lvec + off, job.m_avec + off,
                           job.m_bvec + off);
    } else if (job.srcWidth % 2 != 0) {
      result = vuroRGB2LABu8f32C_fixed_opt(img, job.srcWidth, rows, job.srcStride, job.m_lvec + off,
                                           job.m_avec + off, job.m_bvec + off);
      vuro::logLine(vuro::kColorSource, kOddLine, "C scalar RGB");
    } else {
      result = convertEvenBlock(job, off, rows);
      vuro::logLine(vuro::kColorSource, kEvenLine, "Q scalar RGB");
    }
    if (result == kBlockRefused) recordRefusal(job);
  }
}

}  // namespace

extern "C" {

void rgb2lab_callback(void *arg) {
  auto &job = *static_cast<rgb2lab_job_t *>(arg);
  if (callStatus(job).load(std::memory_order_relaxed) == kBlockDone) {
    int lock = 0;
    if (*job.rukReserved > 0) {
      lock = lumo_ruk_lock(kLockMode, kNoWait);
      if (lock < 0) {
        vuro::logLine(vuro::kColorSource, kLockLine,
                      "Warning - RUK is reserved but could not be locked. Using scalar "
                      "implementation!");
      }
    }
    convertBlocks(job, lock > 0);
    if (lock > 0) lumo_ruk_unlock();
  }
  lumo_worker_pool_synctoken_jobdone(job.token);
}

int32_t vuroRGB2LABu8f32C_fixed(const uint8_t *img, uint32_t srcWidth, uint32_t srcHeight,
                                uint32_t srcStride, float *m_lvec, float *m_avec, float *m_bvec) {
  const int32_t configured = vuro::sharedWord(local_num_workers).load(std::memory_order_relaxed);
  vuro::logLine(vuro::kColorSource, kWorkersLine, "vuroRGB2LABu8f32: %d number of workers",
                configured);
  // A worker count below one would convert nothing and still report success.
  const auto workers = static_cast<uint32_t>(configured < 1 ? 1 : configured);

  int32_t vectorEnable = 0;
  int32_t status = kBlockDone;
  vuro::sharedWord(retVal).store(kBlockDone, std::memory_order_relaxed);
  vuro::logLine(vuro::kColorSource, kScalarLine,
                "Running scalar version, Alignment constraints not met");
  if (lumo_ruk_num_reserved() > 0) {
    vuro::logLine(vuro::kColorSource, kReservedLine,
                  "Warning - RUK is reserved but not used. src, dst, srcStride, and/or "
                  "dstStride are not aligned to 128 bytes as required");
  }

  lumo_synctoken token;
  lumo_worker_pool_synctoken_init(&token, workers);
  const RowSplit split = splitRows(srcHeight, workers);
  rgb2lab_job_t job{&token,
                    0,
                    img,
                    m_lvec,
                    m_avec,
                    m_bvec,
                    srcWidth,
                    srcHeight,
                    srcStride,
                    &status,
                    split.rowsPerBlock,
                    &vectorEnable};
  for (uint32_t w = 0; w < workers; ++w) lumo_worker_pool_submit(rgb2lab_callback, &job);
  lumo_worker_pool_synctoken_wait(&token);
  return std::atomic_ref<int32_t>(status).load(std::memory_order_relaxed);
}

}  // extern "C"
