/* Test controls of the host compute services: steer the compute recommendation, observe the
 * pool. Not part of the product's interface; the product never calls these. */
#ifndef LUMO_LUMO_TEST_H
#define LUMO_LUMO_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Restores every control below to its default and zeroes the counters. */
void lumo_test_reset(void);

/* The next queries answer 0, except the k-th from now (1 = the very next) which answers
 * `value`. k = 0 turns the script off. */
void lumo_test_refuse_at(uint64_t k, int32_t value);
/* Every query from now on answers `value` (0 lets all work through). */
void lumo_test_set_recommendation(int32_t value);
/* A hook that decides each answer; it gets the 1-based number of the query since the last
 * reset. Null removes it. The hook takes precedence over the settings above. */
typedef int32_t (*lumo_test_query_hook)(void *ctx, uint64_t query);
void lumo_test_set_query_hook(lumo_test_query_hook hook, void *ctx);

uint64_t lumo_test_query_count(void);
uint64_t lumo_test_submit_count(void);
/* Jobs submitted and not yet returned from their job function. */
uint64_t lumo_test_jobs_running(void);

void lumo_test_set_num_reserved(int reserved);
/* What lumo_ruk_lock answers; 1 by default. */
void lumo_test_set_ruk_lock_result(int result);
uint64_t lumo_test_ruk_lock_count(void);
uint64_t lumo_test_ruk_unlock_count(void);

/* Threads of the pool (started once, on first use, for the life of the process). */
unsigned lumo_test_pool_threads(void);

#ifdef __cplusplus
}
#endif

#endif
