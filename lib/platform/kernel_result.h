// The results of the library's kernels, one vocabulary for all of them: the int32 that each
// exported kernel and block function returns, and the method status a front-end makes of it.
#pragma once

#include <cstdint>

#include "vuro/remote.h"

namespace vuro {

inline constexpr int32_t kKernelDone = 0;
// Memory the kernel needed could not be had; nothing was computed.
inline constexpr int32_t kKernelNoMemory = 1;
// The compute recommendation stopped the work; some or all of it was not done.
inline constexpr int32_t kKernelRefused = 2;

// The method status of a kernel result. Any other value is a fault of the library itself:
// mapping it to a status would report work that nobody vouches for, so the process stops on a
// trap instruction (no import from the C library, so the product's dynamic symbols stay as
// they are).
inline int32_t methodStatus(int32_t kernelResult) {
  switch (kernelResult) {
    case kKernelDone:
      return VURO_STATUS_OK;
    case kKernelNoMemory:
      return VURO_STATUS_NO_MEMORY;
    case kKernelRefused:
      return VURO_STATUS_REFUSED;
    default:
      __builtin_trap();
  }
}

}  // namespace vuro
