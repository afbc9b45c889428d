// How the conversion driver cuts an image's rows into blocks for its jobs.
//
// Blocks hold about 80 rows. With H rows and W workers there are W blocks when H < 80 W, else
// (H / 80W) * W: big images get a multiple of W blocks of 80 to 159 rows, so that the jobs
// finish close together. rowsPerBlock is H over that count, truncated; the rows it leaves over
// are covered by further blocks of the same size, the last one possibly shorter. With fewer
// rows than workers the quotient would be 0, and a block of 0 rows never ends, so each block
// is then one row.
#pragma once

#include <algorithm>
#include <cstdint>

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
