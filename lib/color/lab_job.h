// The job record of the parallel conversion: one per call, on the driver's stack, shared by
// every job of the call.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumo/lumo_skel.h"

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
