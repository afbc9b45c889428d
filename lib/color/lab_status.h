// The exported status word in which the block functions of the colour conversion report
// refusals.
#pragma once

#include <cstdint>

#include "platform/compute.h"
#include "platform/kernel_result.h"
#include "vuro/color.h"

namespace vuro::lab {

// A refused block stores 2 into retVal as one whole-word store; other blocks running at the
// same time may do the same, and a later block never stores 0 over it.
inline void reportRefusal() {
  sharedWord(retVal).store(kKernelRefused, std::memory_order_relaxed);
}

// Asks the compute recommendation before a block; on refusal reports it and answers true.
inline bool blockRefused() {
  if (!recommendationRefuses()) return false;
  reportRefusal();
  return true;
}

}  // namespace vuro::lab
