// The bandwidth loops with 32-byte vectors, built for AVX2 (memory_bound_avx2.cpp); to be called
// only when vuro_isa_memory_bound_avx2_runs() (isa/memory_bound_avx2.h) says so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::bench {

inline constexpr std::size_t kChunk = 128;  // bytes per loop step of every variant

uint64_t readAvx2(const uint8_t *p, std::size_t n);
// `streams` is 2 or 4: the slice is read as that many distant streams at once.
uint64_t readStreamsAvx2(const uint8_t *p, std::size_t n, int streams);
// Streaming: non-temporal stores, then a fence.
void writeAvx2(uint8_t *p, std::size_t n, uint8_t value, bool streaming);
void copyAvx2(uint8_t *dst, const uint8_t *src, std::size_t n, bool streaming);

}  // namespace vuro::bench
