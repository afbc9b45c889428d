// The loop takes no heap memory once it is iterating: every operator new between the end of
// the first iteration and the end of the last is counted, and must not happen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "superpixels/segmenter.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void *operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}

namespace vuro::superpixels {
namespace {

// A plain test: the platform fixture would capture the library's log lines, and that
// capture allocates.
TEST(AllocationTest, IterationsAllocateNothing) {
  static const client::RemoteLibrary lib;
  const client::Client client(lib);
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
  Segmenter s(client, params);
  const Result r = s.segment({rgb.data(), w, h, 3 * static_cast<std::size_t>(w)});
  EXPECT_GT(r.superpixels, 0);
  EXPECT_EQ(during, 0) << "allocations during iterations 2 to " << params.iterations;
}

}  // namespace
}  // namespace vuro::superpixels
