// The merge of the two partial record arrays of a banded statistics call into stat_info.
//
// Each float sum becomes dst + (A + B): the two partial sums (bands 2 and 3, both started from
// zero) are added first, then the result is added to band 1's sum. That order is part of the
// result, and it is the same whether the merge runs in three jobs or on the calling thread.
// Integer words wrap.
#include <algorithm>
#include <cstdint>

#include "platform/prefetch.h"
#include "slic/seed_stats.h"
#include "vuro/prefetch.h"
#include "vuro/slic.h"

namespace vuro::slic {

void mergeRecords(void *dst, const void *srcA, const void *srcB, uint32_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  const auto *a = static_cast<const unsigned char *>(srcA);
  const auto *b = static_cast<const unsigned char *>(srcB);
  for (uint32_t i = 0; i < n; ++i) {
    const std::size_t at = kRecordBytes * i;
    StatSums s = loadRecord(d + at);
    const StatSums pa = loadRecord(a + at);
    const StatSums pb = loadRecord(b + at);
    s.count += pa.count + pb.count;
    s.l = s.l + (pa.l + pb.l);
    s.a = s.a + (pa.a + pb.a);
    s.b = s.b + (pa.b + pb.b);
    s.x += pa.x + pb.x;
    s.y += pa.y + pb.y;
    storeRecord(d + at, s);
  }
}

}  // namespace vuro::slic

extern "C" {

void stat_add(int32_t *dst, const int32_t *srcA, const int32_t *srcB, uint32_t n) {
  // The fetch length is a signed 32-bit byte count; the hint covers at most 65,280 bytes, so a
  // longer range is simply capped.
  const uint64_t bytes = uint64_t{vuro::slic::kRecordBytes} * n;
  dspcache_linear_l2fetch(dst, static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
  vuro::slic::mergeRecords(dst, srcA, srcB, n);
  dspcache_terminate_l2fetch();
}

void stats_add_callback(void *job) {
  auto *j = static_cast<stats_add_job_t *>(job);
  stat_add(reinterpret_cast<int32_t *>(j->dst), reinterpret_cast<const int32_t *>(j->srcA),
           reinterpret_cast<const int32_t *>(j->srcB), j->numRecords);
  lumo_worker_pool_synctoken_jobdone(j->token);
}

}  // extern "C"
