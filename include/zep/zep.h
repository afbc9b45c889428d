/* DSP-platform services: leveled log, time and cycle counters, chip query, heap. */
#ifndef ZEP_ZEP_H
#define ZEP_ZEP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef ZEP_DEFINES_OPTIONAL
#define ZEP_OPTIONAL __attribute__((visibility("default")))
#else
#define ZEP_OPTIONAL __attribute__((weak))
#endif

/* Formats and writes one log line (optional). */
ZEP_OPTIONAL void ZEP_debug_v2(int level, const char *source, int line, const char *format, ...);
/* Writes an already formatted text as one log line. */
void ZEP_debug(const char *text, int level, const char *source, int line);
uint64_t ZEP_perf_get_time_us(void);
uint64_t ZEP_perf_get_pcycles(void);
/* Chip family identifier (optional). */
ZEP_OPTIONAL uint32_t ZEP_get_chip_family_id(void);

void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void __wrap_free(void *ptr);

#ifdef __cplusplus
}
#endif

#endif
