/* Cache prefetch hints. They never change a result. */
#ifndef VURO_PREFETCH_H
#define VURO_PREFETCH_H

#include <stdint.h>

#include "vuro/vuro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stride is unsigned, so a negative row step such as -4 would arrive as 4294967292. */
VURO_API void dspcache_box_l2fetch(const void *addr, uint32_t width, uint32_t height,
                                   uint32_t stride);
/* Unlike the box form's sizes, this length is signed and cannot exceed 2147483647. */
VURO_API void dspcache_linear_l2fetch(const void *addr, int32_t length);
VURO_API void dspcache_terminate_l2fetch(void);

#ifdef __cplusplus
}
#endif

#endif
