/* Controls of the host compute services for the application beside the product (which never
 * calls them). Another implementation of the services may lack them: callers look them up
 * at run time and do without. */
#ifndef LUMO_LUMO_HOST_H
#define LUMO_LUMO_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* on != 0: from now on, every job the calling thread submits runs on it before
 * lumo_worker_pool_submit returns, as on a pool without threads; 0 hands its jobs to the
 * pool's threads again. Per thread. */
void lumo_host_run_own_jobs(int on);

#ifdef __cplusplus
}
#endif

#endif
