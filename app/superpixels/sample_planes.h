// The samples of a subsampled pass (tile_step.h): every step-th value of every step-th row
// of a cell's 16-bit planes, or of its codes decoded into those values (lab_planes.h), and of
// its mask; and the samples' Lab values for their statistics, taken from those 16-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::superpixels {

struct SampleCopy {
  int step = 2;               // 2, 4 or 8
  int width = 0, height = 0;  // samples along a row, rows of samples
  // At the cell's first sample; `stride` elements from one row of samples to the next. The
  // centred 16-bit planes, or else the codes: only the samples' codes are read and decoded.
  const int16_t *l16 = nullptr, *a16 = nullptr, *b16 = nullptr;
  const int16_t *codeL = nullptr, *codeA = nullptr, *codeB = nullptr;
  std::size_t stride = 0;
  const uint8_t *mask = nullptr;  // null: none
  std::size_t maskStride = 0;
  // Row-major at `width`.
  int16_t *outL16 = nullptr, *outA16 = nullptr, *outB16 = nullptr;
  float *outL = nullptr, *outA = nullptr, *outB = nullptr;
  uint8_t *outMask = nullptr;
};

// The Lab value a sample's statistics take for 16-bit value q: the middle of the interval
// that q stands for, centre + (q +- 1/2) / 128 (the planes truncate toward the centre), and
// the centre itself for q = 0.
void copySamples(const SampleCopy &copy);

}  // namespace vuro::superpixels
