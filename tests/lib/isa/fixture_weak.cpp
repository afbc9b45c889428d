// Test fixture of the ISA check: an inline function built with -mavx2 and used here, so the
// object defines it as a weak symbol, which the check must reject.
#include <immintrin.h>

inline __m256i isaFixtureAdd(__m256i a, __m256i b) {
  return _mm256_add_epi32(a, b);
}

__attribute__((noinline)) __m256i isaFixtureTwice(__m256i a) {
  return isaFixtureAdd(a, a);
}

[[gnu::noinline]] __m256i isaFixtureCall(__m256i a) {
  __m256i (*volatile f)(__m256i, __m256i) = isaFixtureAdd;
  return f(a, isaFixtureTwice(a));
}
