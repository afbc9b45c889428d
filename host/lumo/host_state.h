// Counters and scripted answers shared by the compute-services units and their test controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "lumo/lumo_test.h"

namespace lumo {

// The most worker threads the pool starts, and the largest count that LUMO_NUM_WORKERS may
// advise (a larger value is taken as this one).
inline constexpr unsigned kMaxWorkers = 256;

// Queries counted per thread, in a slot of its own line: the library's kernels query from
// every worker, thousands of times an image, and one shared counter would bounce between
// their caches. A thread takes a slot on its first query; threads beyond kQuerySlots share.
inline constexpr unsigned kQuerySlots = 64;
struct alignas(64) QuerySlot {
  std::atomic<uint64_t> count{0};
};

struct State {
  // Read by every query: set only by the test controls.
  std::atomic<int32_t> answer{0};     // the answer of every query unless scripted
  std::atomic<bool> scripted{false};  // a refusal is due or a hook is set: queries numbered
  // Scripted queries, numbered one after another; the others count in `slots`.
  alignas(64) std::atomic<uint64_t> queries{0};
  QuerySlot slots[kQuerySlots];
  std::atomic<uint64_t> submits{0};
  std::atomic<uint64_t> jobsRunning{0};
  std::atomic<uint64_t> refuseAt{0};  // absolute query number that answers refuseValue
  std::atomic<int32_t> refuseValue{0};
  std::atomic<int> reserved{0};
  std::atomic<int> lockResult{1};
  std::atomic<uint64_t> locks{0};
  std::atomic<uint64_t> unlocks{0};
  std::mutex hookMutex;
  lumo_test_query_hook hook = nullptr;
  void *hookContext = nullptr;
};

State &state();

// Every query since the last reset.
uint64_t queryCount();

}  // namespace lumo
