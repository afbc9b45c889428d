// The 32-byte variants of the bandwidth loops, the one part of the benchmark built for AVX2.
// Templates stay inside this file: an instantiation built here must not be the copy that the
// rest of the benchmark calls.
#include "bench/memory_bound_avx2.h"

#include <immintrin.h>

namespace vuro::bench {
namespace {

uint64_t readLoads(const uint8_t *p, std::size_t n) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (std::size_t i = 0; i < n; i += kChunk) {
    s0 = _mm256_add_epi64(s0, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i)));
    s1 = _mm256_add_epi64(s1, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i + 32)));
    s2 = _mm256_add_epi64(s2, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i + 64)));
    s3 = _mm256_add_epi64(s3, _mm256_load_si256(reinterpret_cast<const __m256i *>(p + i + 96)));
  }
  const __m256i s = _mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(s2, s3));
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), s);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// A core keeps more misses in flight, and reads faster, when it walks several distant
// streams at once, as the kernels do over their planes.
template <int Streams>
uint64_t readStreams(const uint8_t *p, std::size_t n) {
  const std::size_t part = n / Streams / 64 * 64;
  __m256i s[Streams];
  for (auto &v : s) v = _mm256_setzero_si256();
  for (std::size_t i = 0; i < part; i += 64) {
    for (int k = 0; k < Streams; ++k) {
      const uint8_t *q = p + k * part + i;
      s[k] = _mm256_add_epi64(s[k], _mm256_load_si256(reinterpret_cast<const __m256i *>(q)));
      s[k] = _mm256_add_epi64(s[k], _mm256_load_si256(reinterpret_cast<const __m256i *>(q + 32)));
    }
  }
  __m256i total = s[0];
  for (int k = 1; k < Streams; ++k) total = _mm256_add_epi64(total, s[k]);
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), total);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

template <bool Stream>
void writeT(uint8_t *p, std::size_t n, uint8_t value) {
  const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
  for (std::size_t i = 0; i < n; i += kChunk) {
    for (std::size_t k = 0; k < kChunk; k += 32) {
      auto *d = reinterpret_cast<__m256i *>(p + i + k);
      if constexpr (Stream) {
        _mm256_stream_si256(d, v);
      } else {
        _mm256_store_si256(d, v);
      }
    }
  }
  if constexpr (Stream) _mm_sfence();
}

template <bool Stream>
void copyT(uint8_t *dst, const uint8_t *src, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kChunk) {
    for (std::size_t k = 0; k < kChunk; k += 32) {
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(src + i + k));
      auto *d = reinterpret_cast<__m256i *>(dst + i + k);
      if constexpr (Stream) {
        _mm256_stream_si256(d, v);
      } else {
        _mm256_store_si256(d, v);
      }
    }
  }
  if constexpr (Stream) _mm_sfence();
}

}  // namespace

uint64_t readAvx2(const uint8_t *p, std::size_t n) {
  return readLoads(p, n);
}

uint64_t readStreamsAvx2(const uint8_t *p, std::size_t n, int streams) {
  return streams == 2 ? readStreams<2>(p, n) : readStreams<4>(p, n);
}

void writeAvx2(uint8_t *p, std::size_t n, uint8_t value, bool streaming) {
  streaming ? writeT<true>(p, n, value) : writeT<false>(p, n, value);
}

void copyAvx2(uint8_t *dst, const uint8_t *src, std::size_t n, bool streaming) {
  streaming ? copyT<true>(dst, src, n) : copyT<false>(dst, src, n);
}

}  // namespace vuro::bench
