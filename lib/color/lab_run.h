// Converting a run of packed pixels (four bytes each, byte 0 blue) into three planes with the
// standard tables. The odd-width block function and the row kernel hand their rows here; it is
// the one place where the per-pixel work is tuned for the processor, so every path that the
// driver takes gets the tuning and all of them stay bit-identical to the portable loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::lab {

// The portable loop over the pixel routine: the reference for every tuned variant, and the
// body on processors without AVX2.
void convertRunScalar(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA,
                      float *dstB);

// The same results, 8 pixels per step with AVX2. Only to be called when the processor has
// AVX2; built in a file of its own with AVX2 code generation.
void convertRunAvx2(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA, float *dstB);

// The fastest variant this processor runs, chosen once by a CPU check.
void convertRun(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA, float *dstB);

// Whether convertRun may use the tuned variant (the default) or must use the portable loop;
// the tests use this to check the portable loop on processors that have AVX2.
void allowTunedRuns(bool allow);
bool tunedRunsActive();

}  // namespace vuro::lab
