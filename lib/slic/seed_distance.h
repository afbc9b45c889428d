// Internal interface of the seed-distance kernel: the per-seed block that the set-up hands to a
// block routine, and the block routines (the scalar reference, the AVX2 one and the AVX-512
// one) that fill it with the same values.
//
// This header is included by the vector file, which is compiled for wider instruction sets than
// the rest of the library. It therefore declares plain data and functions only: an inline
// function defined here would be compiled again with those sets, and the linker could pick
// that copy for callers on processors without them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::slic {

// One seed's non-empty window, ready for the pixel loop. Every pointer is at the window's first
// pixel (column x0, row y0); positions are in 1/64 pixel, colours in the 16-bit planes' form.
struct DistanceBlock {
  const int16_t *l, *a, *b;
  std::ptrdiff_t planeStride;  // elements from one image row to the next
  uint16_t *out;
  std::ptrdiff_t outStride;  // elements from one block row to the next
  int32_t cols, rows;
  int32_t dx0, dy0;              // seed position minus the position of the window's first pixel
  uint16_t seedL, seedA, seedB;  // the seed colour modulo 65536
  uint16_t invwt;                // spatial weight, 17 fraction bits
  bool shiftColour;              // true: the colour term is shifted; false: the spatial one
  uint32_t shift;                // shift count, any magnitude
};

void distanceBlockScalar(const DistanceBlock &block);
void distanceBlockAvx2(const DistanceBlock &block);
void distanceBlockAvx512(const DistanceBlock &block);

// best: the widest routine this processor runs; avx2: the AVX2 one where it runs (else the
// scalar one), so that the tests reach it on processors with AVX-512 too.
enum class DistanceKernel { best, avx2, scalar };

// One distance call inside the library: the arguments of vuroSLICdistC, and the element
// counts of its sequences that the remote entry receives with them. The entry's size checks
// read the counts before the kernel runs; the kernel never does (the exported function gets
// no counts, and leaves them 0).
struct DistanceCall {
  int32_t seedStart, seedStop;
  int16_t shiftFactor;
  int32_t offset, width, height, blockWidth, blockSize;
  uint16_t invwt;
  const float *kseedsx, *kseedsy, *kseedsl, *kseedsa, *kseedsb;
  const int16_t *lvec, *avec, *bvec;
  int16_t *blockBounds;
  uint16_t *distvec;
  int32_t seedLens[5]{};   // kseedsx .. kseedsb
  int32_t planeLens[3]{};  // lvec .. bvec
  int32_t blockBoundsLen = 0, distvecLen = 0;
};

// The kernel with a chosen block routine; `best` is what vuroSLICdistC uses.
int32_t seedDistances(const DistanceCall &call, DistanceKernel kernel);

// True when this processor runs the AVX2 block routine; the AVX-512 one.
bool distanceAvx2Available();
bool distanceAvx512Available();

}  // namespace vuro::slic
