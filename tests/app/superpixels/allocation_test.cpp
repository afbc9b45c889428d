// The loop's heap use, measured by replacing the global operator new: it takes no heap memory
// once it is iterating (every operator new between the end of the first iteration and the end
// of the last is counted, and must not happen), and its peak stays within the working memory
// it states for every K, worst-case pictures included.
#include <gtest/gtest.h>

#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "superpixels/segmenter.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long long> g_live{0}, g_peak{0};
}  // namespace

[[gnu::noinline]] void *operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  void *p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const auto size = static_cast<long long>(malloc_usable_size(p));
  const long long live = g_live.fetch_add(size) + size;
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
[[gnu::noinline]] void operator delete(void *p) noexcept {
  if (!p) return;
  g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  operator delete(p);
}
namespace vuro::superpixels {
namespace {

const client::Client &client() {
  static const client::RemoteLibrary lib;
  static const client::Client c(lib);
  return c;
}

// A plain test: the platform fixture would capture the library's log lines, and that
// capture allocates.
TEST(AllocationTest, IterationsAllocateNothing) {
  const int w = 160, h = 120;
  std::vector<uint8_t> rgb(3 * w * h);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7919) >> 5);
  long during = -1;
  Params params{.superpixels = 60, .iterations = 6, .workers = 4};
  params.progress = [&](int done, int all) {
    if (done == 1) {
      g_allocations = 0;
      g_counting = true;
    } else if (done == all) {
      g_counting = false;
      during = g_allocations;
    }
  };
  Segmenter s(client(), params);
  const Result r = s.segment({rgb.data(), w, h, 3 * static_cast<std::size_t>(w)});
  EXPECT_GT(r.superpixels, 0);
  EXPECT_EQ(during, 0) << "allocations during iterations 2 to " << params.iterations;
}

TEST(AllocationTest, PeakHeapStaysWithinTheStatedWorkingMemoryForAnyK) {
  struct Case {
    int w, h, k, workers;
    bool noise;  // every pixel its own colour: the most runs and regions
  };
  for (const Case c : {Case{640, 480, 400, 4, false}, Case{640, 480, 400, 4, true},
                       Case{300, 200, 60000, 2, true}, Case{300, 200, 30000, 3, false},
                       Case{1000, 40, 1, 1, true}, Case{2000, 3, 3000, 5, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.w << "x" << c.h << " K " << c.k << (c.noise ? " noise" : " smooth"));
    std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(c.w) * c.h);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      rgb[i] = c.noise ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>((i / 3) % c.w);
    }
    const Params params{.superpixels = c.k, .minSizeFraction = 0, .workers = c.workers};
    const std::size_t stated = workingBytes(c.w, c.h, params);
    EXPECT_LE(stated, 187 * static_cast<std::size_t>(c.w) * c.h + (16u << 20));
    const long long before = g_live.load();
    g_peak = before;
    {
      Segmenter s(client(), params);
      Result r;
      s.segment({rgb.data(), c.w, c.h, 3 * static_cast<std::size_t>(c.w)}, r);
      EXPECT_GT(r.superpixels, 0);
    }
    const long long peak = g_peak.load() - before;
    EXPECT_LE(peak, static_cast<long long>(stated)) << "stated " << stated;
  }
}

TEST(AllocationTest, AnImageBeyondTheMemoryLimitIsRefusedBeforeAnythingIsTaken) {
  const int w = 400, h = 300;
  std::vector<uint8_t> rgb(3 * w * h, 100);
  Params params{.superpixels = 500, .workers = 2};
  const std::size_t need = workingBytes(w, h, params);
  params.memoryLimit = need - 1;
  Segmenter s(client(), params);
  Result r;
  const long long before = g_live.load();
  g_peak = before;
  try {
    s.segment({rgb.data(), w, h, 3 * static_cast<std::size_t>(w)}, r);
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("bytes per pixel"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("400x300"), std::string::npos) << e.what();
  }
  EXPECT_LT(g_peak.load() - before, 4096) << "memory taken before the refusal";
  params.memoryLimit = need;
  Segmenter fits(client(), params);
  EXPECT_NO_THROW(fits.segment({rgb.data(), w, h, 3 * static_cast<std::size_t>(w)}, r));
}

}  // namespace
}  // namespace vuro::superpixels
