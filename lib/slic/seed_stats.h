// Internal interface of the seed statistics: the job records handed to the pool, the record
// access shared by the accumulation and the merge, and the accumulation routines with the
// label bound that the driver passes down.
#pragma once

#include <cstdint>
#include <cstring>

#include "lumo/lumo_skel.h"
#include "vuro/slic.h"

extern "C" {

// One accumulation job: a band of rows into one record array.
struct stats_job_t {
  lumo_synctoken *token;
  const int32_t *klabels;
  const float *m_lvec;
  const float *m_avec;
  const float *m_bvec;
  uint32_t startRow;
  uint32_t srcWidth;
  uint32_t numRows;
  uint32_t srcStride;
  seed_stat_t *stat;
  // Labels from numSeeds up belong to no record; the job must not write past the array.
  uint32_t numSeeds;
};

// One merge job: a range of records of the two partial arrays added into stat_info.
struct stats_add_job_t {
  lumo_synctoken *token;
  seed_stat_t *dst;
  seed_stat_t *srcA;
  seed_stat_t *srcB;
  uint32_t numRecords;
};

}  // extern "C"

namespace vuro::slic {

// A record as the kernels see it. Integer words are unsigned so that they wrap; the layout is
// that of seed_stat_t. Records are read and written with memcpy: stat_info arrives as bytes
// and need not be aligned.
struct StatSums {
  uint32_t count;
  float l, a, b;
  uint32_t x, y;
};
static_assert(sizeof(StatSums) == sizeof(seed_stat_t));

inline constexpr std::size_t kRecordBytes = sizeof(seed_stat_t);

inline StatSums loadRecord(const void *record) {
  StatSums s;
  std::memcpy(&s, record, sizeof s);
  return s;
}

inline void storeRecord(void *record, const StatSums &s) {
  std::memcpy(record, &s, sizeof s);
}

inline unsigned char *recordAt(void *records, uint32_t index) {
  return static_cast<unsigned char *>(records) + kRecordBytes * index;
}

// Bound of the exported row and block functions, which receive no seed count: every
// non-negative label addresses a record, negative labels belong to none.
inline constexpr uint32_t kAnyLabel = 0x80000000u;

struct StatPlanes {
  const int32_t *labels;
  const float *l, *a, *b;
};

// Which build of the row routines runs: the baseline's; the branch-free AVX2 one where the
// processor has it (branchFree); or per strip the one that suits its runs (best). The same
// records either way.
enum class RowKernel { baseline, branchFree, best };

// Rows startRow .. startRow + rows - 1 into `records`, skipping labels not below numSeeds.
// The pair routine needs an even width; the per-pixel one takes any.
void accumulatePairRows(const StatPlanes &planes, uint32_t width, uint32_t rows, uint32_t stride,
                        void *records, uint32_t startRow, uint32_t numSeeds,
                        RowKernel kernel = RowKernel::best);
void accumulatePixelRows(const StatPlanes &planes, uint32_t width, uint32_t rows, uint32_t stride,
                         void *records, uint32_t startRow, uint32_t numSeeds,
                         RowKernel kernel = RowKernel::best);
void accumulatePairRow(const int32_t *labels, const float *l, const float *a, const float *b,
                       uint32_t width, uint32_t y, void *records, uint32_t parity,
                       uint32_t numSeeds, RowKernel kernel = RowKernel::best);

// dst[i] += srcA[i] + srcB[i] for n records, the two partial values added first.
void mergeRecords(void *dst, const void *srcA, const void *srcB, uint32_t n);

}  // namespace vuro::slic
