// The parallel conversion's shapes: the job record that every job of a call shares, and how
// the driver cuts an image's rows into blocks for its jobs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "lumo/lumo_skel.h"

// The job record: one per call, on the driver's stack, shared by every job of the call.
struct rgb2lab_job_t {
  lumo_synctoken *token;            // the driver waits on it for one signal per job
  std::atomic<uint32_t> nextBlock;  // next block to hand out, 0 at submission
  const uint8_t *img;               // four bytes per pixel
  float *m_lvec;
  float *m_avec;
  float *m_bvec;
  uint32_t srcWidth;
  uint32_t srcHeight;
  uint32_t srcStride;  // row pitch in pixels at which blocks start
  int32_t *status;     // the call's own status word: 2 once a block is refused
  uint32_t rowsPerBlock;
  int32_t *rukReserved;  // positive: jobs try the wide-vector unit
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Blocks hold about 80 rows. With H rows and W workers there are W blocks when H < 80 W, else
// (H / 80W) * W: big images get a multiple of W blocks of 80 to 159 rows, so that the jobs
// finish close together. rowsPerBlock is H over that count, truncated; the rows it leaves over
// are covered by further blocks of the same size, the last one possibly shorter. With fewer
// rows than workers the quotient would be 0, and a block of 0 rows never ends, so each block
// is then one row.
namespace vuro::lab {

inline constexpr int64_t kTargetBlockRows = 80;

struct BlockSplit {
  uint32_t blocks;  // the count the rows are divided by
  uint32_t rowsPerBlock;
};

// workers must be at least 1.
constexpr BlockSplit splitRows(uint32_t height, uint32_t workers) {
  const int64_t perRound = kTargetBlockRows * workers;
  const int64_t rows = height;
  const auto blocks = static_cast<uint32_t>(perRound > rows ? workers : rows / perRound * workers);
  return {blocks, std::max(height / blocks, 1u)};
}

}  // namespace vuro::lab
