// Test fixture of the ISA check: built with -mavx2 -mfma but declared as AVX2 only, so the
// check must find its fused multiply-add.
#include <immintrin.h>

__m256 isaFixtureFma(__m256 a, __m256 b, __m256 c) {
  return _mm256_fmadd_ps(a, b, c);
}
