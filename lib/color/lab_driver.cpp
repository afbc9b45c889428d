// The parallel conversion of a whole image: the rows are cut into blocks of about 80, and
// local_num_workers jobs draw them from one atomic counter until none is left, so that jobs
// running at different speeds still share the work evenly.
//
// The job record and the split are in lab_driver.h.
//
// Every block asks the compute recommendation once and is converted by the path that its
// width allows: odd widths through vuroRGB2LABu8f32C_fixed_opt, even widths straight through the
// run converter (the pixels RGB2LAB_rowQ gives with the library's own tables), and the
// wide-vector kernel only when the enable word is positive, which this driver never sets (see
// convertBlocksOnWideVectorUnit). Every block starts at pixel start * srcStride of the image and
// the planes; inside a block the source rows are packed, and the plane rows are srcStride apart on
// the odd path and srcWidth apart on the even one.
//
// A call's status is a word of that call: a refused block sets it to 2 and no later block sets
// it back, so rows left unconverted are never reported as done, even while another call runs
// at the same time. The exported retVal still follows every call for outside readers: cleared
// at its start and set to 2 by every refused block.
#include <algorithm>
#include <cstddef>

#include "color/lab_driver.h"
#include "color/lab_run.h"
#include "color/lab_status.h"
#include "color/lab_wide_vector.h"
#include "platform/compute.h"
#include "platform/log.h"
#include "vuro/color.h"
#include "vuro/methods.h"

namespace {

using namespace vuro::lab;
using vuro::kKernelDone;
using vuro::kKernelNoMemory;
using vuro::kKernelRefused;

constexpr int kWorkersLine = 631;
constexpr int kScalarLine = 659;
constexpr int kReservedLine = 665;
constexpr int kLockLine = 574;
constexpr int kOddBlockLine = 604;
constexpr int kEvenBlockLine = 609;

constexpr int kRukLockMode = 2;
constexpr std::size_t kPixelBytes = 4;

std::atomic_ref<int32_t> callStatus(const rgb2lab_job_t &job) {
  return vuro::sharedWord(*job.status);
}

void recordRefusal(const rgb2lab_job_t &job) {
  callStatus(job).store(kKernelRefused, std::memory_order_relaxed);
}

struct Block {
  uint64_t offset;  // first pixel, start row * srcStride
  uint32_t rows;
};

int32_t convertOdd(const rgb2lab_job_t &job, Block b) {
  const int32_t result = vuroRGB2LABu8f32C_fixed_opt(job.img + kPixelBytes * b.offset, job.srcWidth,
                                                     b.rows, job.srcStride, job.m_lvec + b.offset,
                                                     job.m_avec + b.offset, job.m_bvec + b.offset);
  vuro::logLine(vuro::kColorSource, kOddBlockLine, "C scalar RGB");
  return result;
}

// Inside a block the source rows are packed and, on this path, so are the plane rows, so the
// block is one run of srcWidth * rows pixels.
int32_t convertEven(const rgb2lab_job_t &job, Block b) {
  int32_t result = kKernelDone;
  if (blockRefused()) {
    result = kKernelRefused;
  } else {
    convertRun(job.img + kPixelBytes * b.offset, static_cast<std::size_t>(job.srcWidth) * b.rows,
               job.m_lvec + b.offset, job.m_avec + b.offset, job.m_bvec + b.offset);
  }
  vuro::logLine(vuro::kColorSource, kEvenBlockLine, "Q scalar RGB");
  return result;
}

int32_t convertScalar(const rgb2lab_job_t &job, Block b) {
  return job.srcWidth % 2 != 0 ? convertOdd(job, b) : convertEven(job, b);
}

// A block that the vector kernel cannot convert for want of scratch memory goes through the
// scalar path instead, so that no block is left unconverted while the call reports success.
int32_t convertWide(const rgb2lab_job_t &job, Block b) {
  const int32_t result = convertWideVector(
      job.img + kPixelBytes * b.offset, static_cast<uint64_t>(job.srcWidth) * b.rows,
      job.m_lvec + b.offset, job.m_avec + b.offset, job.m_bvec + b.offset);
  return result == kKernelNoMemory ? convertScalar(job, b) : result;
}

// Draws blocks from the shared counter until none is left.
void convertBlocks(rgb2lab_job_t &job, bool wide) {
  for (;;) {
    const uint64_t b = job.nextBlock.fetch_add(1, std::memory_order_relaxed);
    const uint64_t start = b * job.rowsPerBlock;
    if (start >= job.srcHeight) return;
    const Block block{start * job.srcStride, static_cast<uint32_t>(std::min<uint64_t>(
                                                 job.srcHeight - start, job.rowsPerBlock))};
    if ((wide ? convertWide(job, block) : convertScalar(job, block)) != kKernelDone) {
      recordRefusal(job);
    }
  }
}

// The wide-vector path, fenced off here because this driver never takes it: it needs
// 128-byte aligned buffers and strides that no caller promises, so the driver's enable word
// stays 0 (and it logs that it runs the scalar version). It is kept for the job record's other
// readers: rgb2lab_callback and the record are exported, and a driver that sets the word
// positive gets the unit locked for its blocks here, or the scalar path with a warning when
// the lock fails.
void convertBlocksOnWideVectorUnit(rgb2lab_job_t &job) {
  const int lock = lumo_ruk_lock(kRukLockMode, 0);
  if (lock < 0) {
    vuro::logLine(vuro::kColorSource, kLockLine,
                  "Warning - RUK is reserved but could not be locked. Using scalar "
                  "implementation!");
  }
  convertBlocks(job, lock > 0);
  if (lock > 0) lumo_ruk_unlock();
}

}  // namespace

extern "C" {

// The exported status word of the colour conversion: cleared by the driver at the start of
// each call and set to 2 by every block that the compute recommendation refuses. Several
// worker jobs write it at once, so every access is a relaxed atomic access of the whole word.
int32_t retVal = 0;

void rgb2lab_callback(void *arg) {
  auto &job = *static_cast<rgb2lab_job_t *>(arg);
  if (callStatus(job).load(std::memory_order_relaxed) == kKernelDone) {
    if (vuro::sharedWord(*job.rukReserved).load(std::memory_order_relaxed) > 0) {
      convertBlocksOnWideVectorUnit(job);
    } else {
      convertBlocks(job, false);
    }
  }
  lumo_worker_pool_synctoken_jobdone(job.token);
}

int32_t vuroRGB2LABu8f32C_fixed(const uint8_t *img, uint32_t srcWidth, uint32_t srcHeight,
                                uint32_t srcStride, float *m_lvec, float *m_avec, float *m_bvec) {
  // A count below one would convert nothing and still report success.
  const auto workers = static_cast<uint32_t>(
      std::max(vuro::sharedWord(local_num_workers).load(std::memory_order_relaxed), 1));
  vuro::logLine(vuro::kColorSource, kWorkersLine, "vuroRGB2LABu8f32: %d number of workers",
                static_cast<int>(workers));

  int32_t vectorEnabled = 0;
  int32_t status = kKernelDone;
  vuro::sharedWord(retVal).store(kKernelDone, std::memory_order_relaxed);

  vuro::logLine(vuro::kColorSource, kScalarLine,
                "Running scalar version, Alignment constraints not met");
  if (lumo_ruk_num_reserved() > 0) {
    vuro::logLine(vuro::kColorSource, kReservedLine,
                  "Warning - RUK is reserved but not used. src, dst, srcStride, and/or "
                  "dstStride are not aligned to 128 bytes as required");
  }

  lumo_synctoken token;
  lumo_worker_pool_synctoken_init(&token, workers);

  const BlockSplit split = splitRows(srcHeight, workers);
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
                    &vectorEnabled};
  for (uint32_t w = 0; w < workers; ++w) lumo_worker_pool_submit(rgb2lab_callback, &job);
  lumo_worker_pool_synctoken_wait(&token);
  return vuro::sharedWord(status).load(std::memory_order_relaxed);
}

}  // extern "C"
