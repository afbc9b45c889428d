/* Test controls of the host platform services: capture log lines, script the counters and
 * the chip family, fail allocations, count heap use. The product never calls these. */
#ifndef ZEP_ZEP_TEST_H
#define ZEP_ZEP_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Restores every control below to its default and zeroes the counters. */
void zep_test_reset(void);

/* Receives every log line (whatever ZEP_LOG_LEVEL says) instead of stderr. `formatted` is 1
 * when the line came through ZEP_debug_v2, 0 when it came through ZEP_debug. Null removes
 * the sink. */
typedef void (*zep_test_log_sink)(void *ctx, int level, const char *source, int line,
                                  const char *text, int formatted);
void zep_test_set_log_sink(zep_test_log_sink sink, void *ctx);

/* Replace the clocks; null restores the real one. */
typedef uint64_t (*zep_test_counter)(void *ctx);
void zep_test_set_time_source(zep_test_counter source, void *ctx);
void zep_test_set_cycle_source(zep_test_counter source, void *ctx);

/* The value ZEP_get_chip_family_id answers (where the library defines it). */
void zep_test_set_chip_family(uint32_t family);

/* The n-th allocation from now (1 = the next) fails, once; 0 turns it off. */
void zep_test_fail_allocation(uint64_t n);
/* Every allocation from now on fails (1) or none does (0). */
void zep_test_fail_all_allocations(int fail);
/* Successful allocations and releases of non-null pointers since the last reset. */
uint64_t zep_test_allocation_count(void);
uint64_t zep_test_release_count(void);

#ifdef __cplusplus
}
#endif

#endif
