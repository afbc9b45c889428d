/* The method front-ends: one per remote method, called by the entry with every sequence as
 * a pointer and its element count. Each returns 0 (ran) or 13 (refused); computeStatQ also
 * returns 2 when its kernel could not get memory. */
#ifndef VURO_METHODS_H
#define VURO_METHODS_H

#include <stdint.h>

#include "vuro/vuro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Worker count of the colour conversion; written by the computeStatQ and RGB2LABQ
 * front-ends, 0 at load. */
VURO_API extern int32_t local_num_workers;

VURO_API int32_t vuroObjectSegmentation_computeStatQ(const int32_t *klabels, int32_t klabelsLen,
                                                     const float *m_lvec, int32_t m_lvecLen,
                                                     const float *m_avec, int32_t m_avecLen,
                                                     const float *m_bvec, int32_t m_bvecLen,
                                                     uint32_t srcWidth, uint32_t srcHeight,
                                                     uint32_t srcStride, uint8_t *stat_info,
                                                     int32_t stat_infoLen, uint32_t numSeeds);

VURO_API int32_t vuroObjectSegmentation_RGB2LABQ(
    const uint8_t *img, int32_t imgLen, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride,
    const float *m_lvec_in, int32_t m_lvec_inLen, const float *m_avec_in, int32_t m_avec_inLen,
    const float *m_bvec_in, int32_t m_bvec_inLen, float *m_lvec, int32_t m_lvecLen, float *m_avec,
    int32_t m_avecLen, float *m_bvec, int32_t m_bvecLen);

VURO_API int32_t vuroObjectSegmentation_SLICDistQ(
    int32_t seedStart, int32_t seedStop, int16_t shiftFactor, int32_t offset, int32_t width,
    int32_t height, int32_t blockWidth, int32_t blockSize, uint16_t invwt_u16, const float *kseedsx,
    int32_t kseedsxLen, const float *kseedsy, int32_t kseedsyLen, const float *kseedsl,
    int32_t kseedslLen, const float *kseedsa, int32_t kseedsaLen, const float *kseedsb,
    int32_t kseedsbLen, const int16_t *lvec_s16, int32_t lvec_s16Len, const int16_t *avec_s16,
    int32_t avec_s16Len, const int16_t *bvec_s16, int32_t bvec_s16Len, int16_t *blockBounds,
    int32_t blockBoundsLen, uint16_t *distvec, int32_t distvecLen);

#ifdef __cplusplus
}
#endif

#endif
