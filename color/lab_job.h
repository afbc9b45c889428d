// The job record of the parallel conversion: one per call, on the driver's stack, shared by
// all worker jobs of that call.
#pragma once

#include <cstdint>

#include "lumo/lumo_skel.h"

namespace vuro::lab {

struct rgb2lab_job_t {
  lumo_synctoken *token;  // the driver waits on it; every job signals it last
  uint32_t nextBlock;     // next block to hand out, incremented atomically
  const uint8_t *img;
  float *m_lvec;
  float *m_avec;
  float *m_bvec;
  uint32_t srcWidth;
  uint32_t srcHeight;
  uint32_t srcStride;
  int32_t *status;  // the call's own status word: 2 once any block of the call was refused
  uint32_t rowsPerBlock;
  int32_t *rukReserved;  // positive: jobs may take the wide-vector unit
};

inline constexpr uint32_t kTargetBlockRows = 80;

struct RowSplit {
  uint32_t blocks;
  uint32_t rowsPerBlock;
};

// About 80 rows per block and a block count that is a multiple of the worker count, so that
// the shared counter keeps all workers busy to the end; smaller images get one block per
// worker, and at least one row per block so that every block ends. The leftover rows of the
// truncation are covered by further blocks of the same size.
constexpr RowSplit splitRows(uint32_t height, uint32_t workers) {
  const uint64_t perRound = static_cast<uint64_t>(workers) * kTargetBlockRows;
  const uint64_t blocks = perRound > height ? workers : (height / perRound) * workers;
  const auto rows = static_cast<uint32_t>(height / blocks);
  return {static_cast<uint32_t>(blocks), rows > 0 ? rows : 1};
}

}  // namespace vuro::lab
