// The results of the block functions of the colour conversion and the exported status word
// they report refusals in.
#pragma once

#include <cstdint>

#include "platform/compute.h"
#include "vuro/color.h"

namespace vuro::lab {

inline constexpr int32_t kBlockDone = 0;
inline constexpr int32_t kBlockRefused = 2;

// A refused block stores 2 into retVal as one whole-word store; other blocks running at the
// same time may do the same, and a later block never stores 0 over it.
inline void reportRefusal() {
  sharedWord(retVal).store(kBlockRefused, std::memory_order_relaxed);
}

// Asks the compute recommendation before a block; on refusal reports it and answers true.
inline bool blockRefused() {
  if (!recommendationRefuses()) return false;
  reportRefusal();
  return true;
}

}  // namespace vuro::lab
