// What the library asks of the compute services, in the form its kernels use.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumo/lumo_skel.h"

namespace vuro {

// Asks the compute recommendation with one zeroed attribute record. True when the answer is 1:
// the work is not to be done now. The query's own result is not looked at.
inline bool recommendationRefuses() {
  lumo_attribute record{0, 0};
  lumo_concurrency_query(&record, 1);
  return record.value == 1;
}

// The exported 32-bit globals are read and written by several threads; every access is a
// relaxed atomic access of the whole word.
inline std::atomic_ref<int32_t> sharedWord(int32_t &word) {
  return std::atomic_ref<int32_t>(word);
}

}  // namespace vuro
