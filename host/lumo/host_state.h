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

struct State {
  std::atomic<uint64_t> queries{0};
  std::atomic<uint64_t> submits{0};
  std::atomic<uint64_t> jobsRunning{0};
  std::atomic<uint64_t> refuseAt{0};  // absolute query number that answers refuseValue
  std::atomic<int32_t> refuseValue{0};
  std::atomic<int32_t> answer{0};  // the answer of every other query
  std::atomic<int> reserved{0};
  std::atomic<int> lockResult{1};
  std::atomic<uint64_t> locks{0};
  std::atomic<uint64_t> unlocks{0};
  std::mutex hookMutex;
  lumo_test_query_hook hook = nullptr;
  void *hookContext = nullptr;
};

State &state();

}  // namespace lumo
