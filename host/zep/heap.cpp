// The platform heap of the host: the C heap, with counters and injected failures for tests.
#include <atomic>
#include <cstdlib>

#include "zep/zep.h"
#include "zep/zep_test.h"

namespace zep {
namespace {

std::atomic<uint64_t> attempts{0};
std::atomic<uint64_t> failAt{0};  // absolute attempt number that fails; 0: none
std::atomic<bool> failAll{false};
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> releases{0};

// Failed attempts use up a number too, so an armed failAt matches one attempt and is then passed.
// Numbers start at 1, which leaves 0 free to mean none.
bool shouldFail() {
  uint64_t n = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
  return failAll.load(std::memory_order_relaxed) || n == failAt.load(std::memory_order_relaxed);
}

void *counted(void *p) {
  if (p) allocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}

}  // namespace

// A block allocated before this and freed after it counts only as a release, so the two counts
// balance only if no such block is live here.
void resetHeapControls() {
  attempts = 0;
  failAt = 0;
  failAll = false;
  allocations = 0;
  releases = 0;
}

}  // namespace zep

extern "C" {

void *__wrap_malloc(size_t size) {
  return zep::shouldFail() ? nullptr : zep::counted(std::malloc(size));
}

void *__wrap_calloc(size_t count, size_t size) {
  return zep::shouldFail() ? nullptr : zep::counted(std::calloc(count, size));
}

// Null is not counted, matching counted(), which skips failed allocations.
void __wrap_free(void *ptr) {
  if (ptr) zep::releases.fetch_add(1, std::memory_order_relaxed);
  std::free(ptr);
}

void zep_test_fail_allocation(uint64_t n) {
  // After 5 attempts, n = 1 stores 6, the number shouldFail() gives the next attempt.
  zep::failAt = n == 0 ? 0 : zep::attempts.load() + n;
}

void zep_test_fail_all_allocations(int fail) {
  zep::failAll = fail != 0;
}
uint64_t zep_test_allocation_count(void) {
  return zep::allocations.load();
}
uint64_t zep_test_release_count(void) {
  return zep::releases.load();
}

}  // extern "C"
