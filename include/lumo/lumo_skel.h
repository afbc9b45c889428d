/* Compute services: worker pool, synchronisation tokens, wide-vector unit lock and the
 * compute recommendation. */
#ifndef LUMO_LUMO_SKEL_H
#define LUMO_LUMO_SKEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Optional symbols are weak references for every user of this header except the library that
 * defines them: users test the address before each use. */
#ifdef LUMO_DEFINES_OPTIONAL
#define LUMO_OPTIONAL __attribute__((visibility("default")))
#else
#define LUMO_OPTIONAL __attribute__((weak))
#endif

typedef struct lumo_attribute {
  int32_t code;
  int32_t value;
} lumo_attribute;

typedef struct lumo_synctoken {
#ifdef __cplusplus
  alignas(8)
#else
  _Alignas(8)
#endif
      unsigned char opaque[24];
} lumo_synctoken;

/* Fills in the value word of each record; value 1 means: do not work now. */
int lumo_concurrency_query(lumo_attribute *attrs, int count);
/* Runs job(arg) once on a pool thread; the caller goes on at once. */
int lumo_worker_pool_submit(void (*job)(void *), void *arg);
void lumo_worker_pool_synctoken_init(lumo_synctoken *token, unsigned int count);
void lumo_worker_pool_synctoken_jobdone(lumo_synctoken *token);
void lumo_worker_pool_synctoken_wait(lumo_synctoken *token);
/* Positive: locked for the calling thread; negative: could not lock; 0: not locked. */
int lumo_ruk_lock(int mode, int wait);
void lumo_ruk_unlock(void);
int lumo_ruk_num_reserved(void);

/* The advised worker count: the hardware thread count, or LUMO_NUM_WORKERS. */
extern LUMO_OPTIONAL int32_t lumo_num_workers;

#ifdef __cplusplus
}
#endif

#endif
