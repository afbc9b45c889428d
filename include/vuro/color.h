/* Colour conversion: 8-bit BGRA to L, a, b float planes in Q15 fixed point, its row kernels,
 * its parallel driver and the single-precision float reference. */
#ifndef VURO_COLOR_H
#define VURO_COLOR_H

#include <stdint.h>

#include "vuro/vuro_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status word of the conversion: cleared at the start of each call of the driver, set to 2
 * by every refused block. */
VURO_API extern int32_t retVal;

/* Q15 linear light of each 8-bit sRGB value, and 32768*(i/1024)^(1/3) for i = 0..1024 with
 * entry 1025 repeating 32768. */
VURO_API extern const uint16_t srgbLinearLUT[256];
VURO_API extern const uint16_t cubeRootLUT[1026];
/* The eleven coefficients of the row kernel, each stored twice (one copy per lane). */
VURO_API extern const uint32_t rgb2labCoeffQ[22];
/* 116/32768, 500/32768, 200/32768, 16. */
VURO_API extern const float rgb2labScaleQ[4];

/* Whole-image driver: returns 0, or 2 when a block was refused. */
VURO_API int32_t vuroRGB2LABu8f32C_fixed(const uint8_t *img, uint32_t srcWidth, uint32_t srcHeight,
                                         uint32_t srcStride, float *m_lvec, float *m_avec,
                                         float *m_bvec);
/* Block functions: source rows 4*width bytes apart; return 0, or 2 (nothing written) when
 * the compute recommendation refuses. */
VURO_API int32_t vuroRGB2LABu8f32C_fixed_opt(const uint8_t *src, uint32_t width, uint32_t height,
                                             uint32_t stride, float *dstL, float *dstA,
                                             float *dstB);
VURO_API int32_t vuroRGB2LABu8f32C_fixed_block(const uint8_t *src, uint32_t width, uint32_t height,
                                               uint32_t stride, float *dstL, float *dstA,
                                               float *dstB);
VURO_API int32_t vuroRGB2LABu8f32Q_fixed_block(const uint8_t *src, uint32_t width, uint32_t height,
                                               uint32_t stride, float *dstL, float *dstA,
                                               float *dstB);
VURO_API void vuroRGB2LABu8f32_fixed_RUK(const uint8_t *src, uint32_t width, uint32_t height,
                                         uint32_t stride, float *dstL, float *dstA, float *dstB,
                                         uint32_t vlen);
VURO_API void RGB2LAB_rowQ(const uint8_t *src, int32_t width, float *dstL, float *dstA, float *dstB,
                           const uint16_t *srgbLinearLUT, const uint16_t *cubeRootLUT,
                           const uint32_t *coeff, const float *scale);
/* Float reference, three bytes per pixel (blue, green, red). */
VURO_API void vuroRGB2LABu8f32C(const uint8_t *src, uint32_t width, uint32_t height,
                                uint32_t stride, float *dstL, float *dstA, float *dstB);
VURO_API void rgb2lab_callback(void *job);

#ifdef __cplusplus
}
#endif

#endif
