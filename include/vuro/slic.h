/* Superpixel core: per-seed statistics over a label map and per-seed distance blocks. */
#ifndef VURO_SLIC_H
#define VURO_SLIC_H

#include <stdint.h>

#include "vuro/vuro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-bit Lab planes that the distance kernel reads: each value is (Lab - centre) * scale,
 * truncated toward zero (7 fraction bits). The kernel puts a seed's colour into the same form,
 * so a pixel of exactly a seed's colour is at colour distance 0 from it. */
#define VURO_PLANE_CENTRE_L 50.0f
#define VURO_PLANE_CENTRE_A 6.0277443f
#define VURO_PLANE_CENTRE_B (-6.6944847f)
#define VURO_PLANE_SCALE 128.0f

/* One record of stat_info: 24 bytes, little-endian. The statistics kernel adds into it; the
 * integer sums wrap at 32 bits. */
typedef struct seed_stat_t {
  int32_t count;
  float sumL, sumA, sumB;
  int32_t sumX, sumY;
} seed_stat_t;

/* Returns 0 done, 1 no memory for the partial arrays, 2 refused. */
VURO_API int32_t computeStatisticsQ(const int32_t *klabels, const float *m_lvec,
                                    const float *m_avec, const float *m_bvec, uint32_t srcWidth,
                                    uint32_t srcHeight, uint32_t srcStride, uint8_t *stat_info,
                                    uint32_t numSeeds);
VURO_API void computeStatisticsQ_block(const int32_t *labels, const float *l, const float *a,
                                       const float *b, uint32_t width, uint32_t rows,
                                       uint32_t stride, void *stat, uint32_t startRow);
VURO_API void computeStatisticsC_block(const int32_t *labels, const float *l, const float *a,
                                       const float *b, uint32_t width, uint32_t rows,
                                       uint32_t stride, void *stat, uint32_t startRow);
VURO_API void statRowQ(const int32_t *labelsRow, const float *lRow, const float *aRow,
                       const float *bRow, uint32_t width, uint32_t y, void *stat, uint32_t parity);
VURO_API void stat_add(int32_t *dst, const int32_t *srcA, const int32_t *srcB, uint32_t n);
VURO_API void stats_callback(void *job);
VURO_API void stats_add_callback(void *job);

/* Returns 0 done, 2 stopped at the compute recommendation's request. */
VURO_API int32_t vuroSLICdistC(int32_t seedStart, int32_t seedStop, int16_t shiftFactor,
                               int32_t offset, int32_t width, int32_t height, int32_t blockWidth,
                               int32_t blockSize, uint16_t invwt_u16, const float *kseedsx,
                               const float *kseedsy, const float *kseedsl, const float *kseedsa,
                               const float *kseedsb, const int16_t *lvec_s16,
                               const int16_t *avec_s16, const int16_t *bvec_s16,
                               int16_t *blockBounds, uint16_t *distvec);

#ifdef __cplusplus
}
#endif

#endif
