// Bandwidth loops in three variants each: ordinary loads and stores as a kernel issues them,
// non-temporal stores that skip the read-for-ownership of the destination, and the C
// library's memcpy. The best variant sets each figure, so the bound is as strict as this
// machine allows. 32-byte vectors when the processor has them (memory_bound_avx2.cpp), 16-byte
// ones otherwise.
#include "bench/memory_bound.h"

#include "bench/memory_bound_avx2.h"
#include "isa/memory_bound_avx2.h"

#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vuro::bench {
namespace {

// Measures how fast this machine reads, writes and copies memory with a given number of threads,
// and derives from that the least time a kernel's traffic can take. measureBandwidth runs each
// loop variant through timeSlices and keeps the best rates in results(), which bandwidth,
// bandwidthReport and boundSeconds read. A thread count must therefore be measured before its
// bound is asked for. flushCaches needs no measurement; it reuses the slicing and the read loop to
// displace cached data. Page alignment of the buffers satisfies the aligned vector loads and
// stores.
constexpr std::size_t kAlign = 4096;

// Memory from aligned_alloc has to go back through free, not the delete that unique_ptr uses by
// default.
struct FreeDeleter {
  void operator()(uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

Buffer allocate(std::size_t bytes) {
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 5000 bytes
  // become 8192.
  auto *p =
      static_cast<uint8_t *>(std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign));
  if (!p) throw std::runtime_error("no memory for the bandwidth buffers");
  return Buffer(p);
}

bool hasAvx2() {
#ifdef VURO_ISA_MEMORY_BOUND_AVX2
  // The static keeps the answer, so the processor is asked once and later calls in the timed loops
  // cost little.
  static const bool avx2 = vuro_isa_memory_bound_avx2_runs();
  return avx2;
#else
  return false;
#endif
}

// p must be 16-byte aligned and n a multiple of kChunk, since there is no loop for a remainder.
// Eight separate sums keep the additions from waiting on one another, so that the loads set the
// pace. The total is returned so that the loads have a use.
uint64_t readSse2(const uint8_t *p, std::size_t n) {
  __m128i s[8] = {};
  for (std::size_t i = 0; i < n; i += kChunk) {
    for (int k = 0; k < 8; ++k) {
      s[k] = _mm_add_epi64(s[k], _mm_load_si128(reinterpret_cast<const __m128i *>(p + i + 16 * k)));
    }
  }
  uint64_t total = 0;
  for (auto &v : s) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
    total += lanes[0] + lanes[1];
  }
  return total;
}

template <bool Stream>
void writeSse2(uint8_t *p, std::size_t n, uint8_t value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (std::size_t i = 0; i < n; i += kChunk) {
    for (std::size_t k = 0; k < kChunk; k += 16) {
      auto *d = reinterpret_cast<__m128i *>(p + i + k);
      if constexpr (Stream) {
        _mm_stream_si128(d, v);
      } else {
        _mm_store_si128(d, v);
      }
    }
  }
  // Streaming stores are weakly ordered and may linger in write-combining buffers; the fence makes
  // their completion part of the timed work.
  if constexpr (Stream) _mm_sfence();
}

// The loads are ordinary in both forms and only the stores differ. Both pointers must be 16-byte
// aligned.
template <bool Stream>
void copySse2(uint8_t *dst, const uint8_t *src, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kChunk) {
    for (std::size_t k = 0; k < kChunk; k += 16) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(src + i + k));
      auto *d = reinterpret_cast<__m128i *>(dst + i + k);
      if constexpr (Stream) {
        _mm_stream_si128(d, v);
      } else {
        _mm_store_si128(d, v);
      }
    }
  }
  if constexpr (Stream) _mm_sfence();
}

uint64_t readBytes(const uint8_t *p, std::size_t n) {
  return hasAvx2() ? readAvx2(p, n) : readSse2(p, n);
}

// Receives the sums of the read loops, so that the compiler cannot drop the reads as unused.
std::atomic<uint64_t> sink{0};

// Runs work(index, begin, size) on `threads` threads over equal slices of `bytes`, the
// calling thread taking slice 0; returns the seconds from the common start to the last end.
template <class Work>
double timeSlices(unsigned threads, std::size_t bytes, Work &&work) {
  // Whole chunks only, and at least one thread: 10 chunks on 3 threads give 3 chunks each, and the
  // tenth is not touched.
  const std::size_t slice = bytes / threads / kChunk * kChunk;
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> team;
  team.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    team.emplace_back([&, t] {
      ready.fetch_add(1);
      // Spins instead of sleeping, so that no wake-up delay falls into the measured time.
      while (!go.load(std::memory_order_acquire)) {
      }
      work(t * slice, slice);
    });
  }
  // The clock starts once every helper is running, which keeps thread creation out of the figure.
  while (ready.load() != threads - 1) {
  }
  const auto t0 = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  work(std::size_t{0}, slice);
  // Joining before the second clock reading makes the slowest slice decide the time.
  for (auto &thread : team) thread.join();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

struct Measured {
  Bandwidth best;
  std::string lines;
};

// Ordered by thread count, and filled by measureBandwidth alone, without a lock.
std::map<unsigned, Measured> &results() {
  static std::map<unsigned, Measured> r;
  return r;
}

std::size_t lastLevelCacheBytes() {
  long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  // sysconf gives 0 or -1 for a size it does not know; then the second level is tried, and 32 MiB
  // is assumed last.
  if (l3 <= 0) l3 = sysconf(_SC_LEVEL2_CACHE_SIZE);
  return l3 > 0 ? static_cast<std::size_t>(l3) : std::size_t{32} << 20;
}

}  // namespace

unsigned hardwareThreads() {
  // The standard allows 0 here when the number is unknown, and timeSlices divides by the thread
  // count.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void measureBandwidth(std::span<const unsigned> threadCounts, std::size_t bytes, int repetitions) {
  bytes = bytes / kChunk * kChunk;
  Buffer src = allocate(bytes);
  Buffer dst = allocate(bytes);
  // Touch every page first, so that no pass pays for page faults.
  std::memset(src.get(), 1, bytes);
  std::memset(dst.get(), 2, bytes);
  const bool avx2 = hasAvx2();

  for (unsigned threads : threadCounts) {
    // A count that is listed twice, such as 3 on a machine with three hardware threads, is
    // measured once, and a later call keeps the earlier figures.
    if (results().count(threads)) continue;
    Measured m;
    // The shortest pass counts, because interference from other work only lengthens a pass.
    // Without any repetition the time stays at 1e30 and the rate is practically zero.
    auto best = [&](auto &&work) {
      double seconds = 1e30;
      for (int r = 0; r < repetitions; ++r)
        seconds = std::min(seconds, timeSlices(threads, bytes, work));
      return seconds;
    };
    auto record = [&](const char *kind, const char *variant, double bytesMoved, double seconds,
                      double &bestFigure) {
      const double rate = bytesMoved / seconds;
      // bestFigure refers to a field of m.best, so the variants of one kind compete for the same
      // figure while each still gets its own line.
      bestFigure = std::max(bestFigure, rate);
      char line[160];
      std::snprintf(line, sizeof line, "%u threads %-5s %-10s %7.2f GB/s\n", threads, kind, variant,
                    rate / 1e9);
      m.lines += line;
    };
    // The bytes the slices really cover, by the same rounding as in timeSlices, not the full
    // buffer size.
    const auto total = static_cast<double>(bytes / threads / kChunk * kChunk * threads);

    record("read", "loads", total, best([&](std::size_t begin, std::size_t n) {
             sink.fetch_add(readBytes(src.get() + begin, n), std::memory_order_relaxed);
           }),
           m.best.read);
    if (avx2) {
      // Each stream is a quarter or half of the thread's slice, so the bytes read are the
      // same up to the rounding of the parts to 64 bytes, which is negligible here.
      record("read", "2 streams", total, best([&](std::size_t begin, std::size_t n) {
               sink.fetch_add(readStreamsAvx2(src.get() + begin, n, 2), std::memory_order_relaxed);
             }),
             m.best.read);
      record("read", "4 streams", total, best([&](std::size_t begin, std::size_t n) {
               sink.fetch_add(readStreamsAvx2(src.get() + begin, n, 4), std::memory_order_relaxed);
             }),
             m.best.read);
    }
    record("write", "stores", total, best([&](std::size_t begin, std::size_t n) {
             avx2 ? writeAvx2(dst.get() + begin, n, 3, false)
                  : writeSse2<false>(dst.get() + begin, n, 3);
           }),
           m.best.write);
    record("write", "streaming", total, best([&](std::size_t begin, std::size_t n) {
             avx2 ? writeAvx2(dst.get() + begin, n, 4, true)
                  : writeSse2<true>(dst.get() + begin, n, 4);
           }),
           m.best.write);
    // A copied byte counts twice, once read and once written. boundSeconds relies on this when it
    // divides the sum of both by the copy rate.
    record("copy", "stores", 2 * total, best([&](std::size_t begin, std::size_t n) {
             avx2 ? copyAvx2(dst.get() + begin, src.get() + begin, n, false)
                  : copySse2<false>(dst.get() + begin, src.get() + begin, n);
           }),
           m.best.copy);
    record("copy", "streaming", 2 * total, best([&](std::size_t begin, std::size_t n) {
             avx2 ? copyAvx2(dst.get() + begin, src.get() + begin, n, true)
                  : copySse2<true>(dst.get() + begin, src.get() + begin, n);
           }),
           m.best.copy);
    record("copy", "memcpy", 2 * total, best([&](std::size_t begin, std::size_t n) {
             std::memcpy(dst.get() + begin, src.get() + begin, n);
           }),
           m.best.copy);
    results()[threads] = std::move(m);
  }
}

// The reference stays valid while other counts are measured, as map nodes do not move and existing
// entries are not replaced.
const Bandwidth &bandwidth(unsigned threads) {
  auto it = results().find(threads);
  if (it == results().end()) {
    throw std::logic_error("bandwidth not measured for " + std::to_string(threads) + " threads");
  }
  return it->second.best;
}

std::string bandwidthReport() {
  std::string text;
  for (const auto &[threads, m] : results()) text += m.lines;
  return text;
}

double boundSeconds(double readBytes, double writtenBytes, unsigned threads) {
  const Bandwidth &bw = bandwidth(threads);
  // The slowest of three limits wins. With 4 GB read and 12 GB written at 20 GB/s copy, 25 read
  // and 10 write, the limits are 0.8, 0.16 and 1.2 seconds, so the bound is 1.2.
  double seconds = (readBytes + writtenBytes) / bw.copy;
  if (readBytes > 0) seconds = std::max(seconds, readBytes / bw.read);
  if (writtenBytes > 0) seconds = std::max(seconds, writtenBytes / bw.write);
  return seconds;
}

void flushCaches() {
  // Three times the last cache level but at least 64 MiB: a 32 MiB cache gives 96 MiB, an 8 MiB
  // one gives 64.
  static const std::size_t bytes =
      std::max(3 * lastLevelCacheBytes(), std::size_t{64} << 20) / kChunk * kChunk;
  static const Buffer buffer = [] {
    Buffer b = allocate(bytes);
    // Writing gives the buffer physical pages of its own; untouched pages may all map to one
    // shared zero page, and reading them would displace little.
    std::memset(b.get(), 5, bytes);
    return b;
  }();
  // One thread per hardware thread, each reading its slice, so that the private caches of the
  // cores that ran the kernel are emptied as well as the shared one.
  timeSlices(hardwareThreads(), bytes, [&](std::size_t begin, std::size_t n) {
    sink.fetch_add(readBytes(buffer.get() + begin, n), std::memory_order_relaxed);
  });
}

}  // namespace vuro::bench
