// Seed statistics: for every seed, the number of pixels the label map gives it and the sums of
// their L, a, b values, columns and rows, added into stat_info (24-byte records).
//
// Images of at most 120 rows are accumulated on the calling thread straight into stat_info,
// with no memory taken and no request made. Taller images are cut into three bands of rows
// that three pool jobs accumulate at once, each into a record array of its own (band 1 into
// stat_info, bands 2 and 3 into two zero-filled partial arrays from the platform heap), so no
// record is shared and no lock is needed. The partial arrays are then added into stat_info:
// by three jobs over thirds of the records above 299 seeds, on the calling thread otherwise.
//
// The float sums of a record are therefore S1 + (S2 + S3), each S the raster-order sum of one
// band, S1 starting from the record's value on entry; the small-image path gives the plain
// raster-order sum. Counts and the column and row sums are the same on both paths.
//
// A label outside 0 .. numSeeds - 1 belongs to no seed and is skipped, so nothing is written
// outside the record array. When the compute recommendation refuses after the jobs were
// submitted, the jobs still use their records, the token and all three arrays: the call waits
// for them, releases the partial arrays, and only then returns 2.
#include <cstdint>

#include "lumo/lumo_skel.h"
#include "platform/compute.h"
#include "platform/heap.h"
#include "platform/kernel_result.h"
#include "platform/log.h"
#include "slic/seed_stats.h"
#include "vuro/slic.h"

namespace vuro::slic {
namespace {

constexpr uint32_t kMaxRowsOnCaller = 120;
constexpr uint32_t kMaxSeedsMergedOnCaller = 299;
constexpr unsigned kJobs = 3;
constexpr int kPartialALine = 217;
constexpr int kPartialBLine = 225;
constexpr const char *kNoMemoryText = "stat_info1 malloc failed";

void accumulateBand(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                    void *records, uint32_t startRow, uint32_t numSeeds) {
  if (width % 2 == 0) {
    accumulatePairRows(p, width, rows, stride, records, startRow, numSeeds);
  } else {
    accumulatePixelRows(p, width, rows, stride, records, startRow, numSeeds);
  }
}

seed_stat_t *takePartialArray(uint32_t numSeeds) {
  return static_cast<seed_stat_t *>(
      heapAllocZeroed(std::size_t{numSeeds} * (kRecordBytes / sizeof(int32_t)), sizeof(int32_t)));
}

void mergeInJobs(seed_stat_t *stat, seed_stat_t *partialA, seed_stat_t *partialB,
                 uint32_t numSeeds) {
  lumo_synctoken token;
  lumo_worker_pool_synctoken_init(&token, kJobs);
  const uint32_t third = numSeeds / kJobs;
  stats_add_job_t jobs[kJobs];
  for (unsigned j = 0; j < kJobs; ++j) {
    const uint32_t first = third * j;
    jobs[j] = {&token, stat + first, partialA + first, partialB + first,
               j + 1 < kJobs ? third : numSeeds - first};
  }
  for (stats_add_job_t &job : jobs) lumo_worker_pool_submit(stats_add_callback, &job);
  lumo_worker_pool_synctoken_wait(&token);
}

}  // namespace
}  // namespace vuro::slic

extern "C" {

void stats_callback(void *job) {
  auto *j = static_cast<stats_job_t *>(job);
  vuro::slic::accumulateBand({j->klabels, j->m_lvec, j->m_avec, j->m_bvec}, j->srcWidth, j->numRows,
                             j->srcStride, j->stat, j->startRow, j->numSeeds);
  lumo_worker_pool_synctoken_jobdone(j->token);
}

int32_t computeStatisticsQ(const int32_t *klabels, const float *m_lvec, const float *m_avec,
                           const float *m_bvec, uint32_t srcWidth, uint32_t srcHeight,
                           uint32_t srcStride, uint8_t *stat_info, uint32_t numSeeds) {
  using namespace vuro::slic;
  if (srcHeight <= kMaxRowsOnCaller) {
    accumulateBand({klabels, m_lvec, m_avec, m_bvec}, srcWidth, srcHeight, srcStride, stat_info, 0,
                   numSeeds);
    return vuro::kKernelDone;
  }

  seed_stat_t *partialA = takePartialArray(numSeeds);
  if (partialA == nullptr) {
    vuro::logLine(vuro::kSlicSource, kPartialALine, kNoMemoryText);
    return vuro::kKernelNoMemory;
  }
  seed_stat_t *partialB = takePartialArray(numSeeds);
  if (partialB == nullptr) {
    vuro::heapFree(partialA);
    vuro::logLine(vuro::kSlicSource, kPartialBLine, kNoMemoryText);
    return vuro::kKernelNoMemory;
  }

  // stat_info need not be aligned for a record; the records are only ever reached by memcpy.
  auto *stat = reinterpret_cast<seed_stat_t *>(stat_info);
  const auto bandEnd = [srcHeight](uint64_t k) {
    return static_cast<uint32_t>(k * srcHeight / kJobs);
  };
  const uint32_t p = bandEnd(1);
  const uint32_t q = bandEnd(2);
  lumo_synctoken token;
  lumo_worker_pool_synctoken_init(&token, kJobs);
  stats_job_t jobs[kJobs] = {
      {&token, klabels, m_lvec, m_avec, m_bvec, 0, srcWidth, p, srcStride, stat, numSeeds},
      {&token, klabels, m_lvec, m_avec, m_bvec, p, srcWidth, q - p, srcStride, partialA, numSeeds},
      {&token, klabels, m_lvec, m_avec, m_bvec, q, srcWidth, srcHeight - q, srcStride, partialB,
       numSeeds},
  };
  for (stats_job_t &job : jobs) lumo_worker_pool_submit(stats_callback, &job);
  const bool refused = vuro::recommendationRefuses();
  lumo_worker_pool_synctoken_wait(&token);

  if (!refused) {
    if (numSeeds > kMaxSeedsMergedOnCaller) {
      mergeInJobs(stat, partialA, partialB, numSeeds);
    } else {
      mergeRecords(stat, partialA, partialB, numSeeds);
    }
  }
  vuro::heapFree(partialA);
  vuro::heapFree(partialB);
  return refused ? vuro::kKernelRefused : vuro::kKernelDone;
}

}  // extern "C"
