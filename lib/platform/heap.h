// The platform heap, the only memory the library takes.
#pragma once

#include <cstddef>

#include "zep/zep.h"

namespace vuro {

inline void *heapAlloc(std::size_t bytes) {
  return __wrap_malloc(bytes);
}
inline void *heapAllocZeroed(std::size_t count, std::size_t size) {
  return __wrap_calloc(count, size);
}
inline void heapFree(void *p) {
  __wrap_free(p);
}

}  // namespace vuro
