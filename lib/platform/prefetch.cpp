// The exported prefetch wrappers.
#include "platform/prefetch.h"

#include "vuro/prefetch.h"

extern "C" {

void dspcache_box_l2fetch(const void *addr, uint32_t width, uint32_t height, uint32_t stride) {
  const vuro::LongBoxDescriptor d = vuro::longBox(width, height, stride);
  vuro::prefetchBox(addr, d.shape >> 16, d.shape & 0xffffu, d.stride);
}

void dspcache_linear_l2fetch(const void *addr, int32_t length) {
  const uint32_t d = vuro::linearFetchDescriptor(length);
  vuro::prefetchBox(addr, (d >> 8) & 0xffu, d & 0xffu, d >> 16);
}

// The host's prefetches complete on their own; there is nothing in progress to end.
void dspcache_terminate_l2fetch(void) {}

}  // extern "C"
