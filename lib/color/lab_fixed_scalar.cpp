// The two portable scalar block functions of the fixed-point conversion. Both convert a block
// of rows whose source rows are packed (4 * width bytes apart) into planes whose rows are
// `stride` elements apart, pixel by pixel with the shared routine of lab_fixed_point.h.
//
// vuroRGB2LABu8f32C_fixed_opt reads the linear-light table for every value and hands each row
// to the run converter, so it gets whatever tuning the processor allows; convertRunScalar,
// the run converter's portable body, is the pixel routine applied pixel by pixel.
// vuroRGB2LABu8f32C_fixed_block computes the straight segment of the sRGB curve for values
// 0..10 instead of reading the table, as the wide-vector kernel's remainder has always done;
// the values are the same.
//
// Both ask the compute recommendation once, before touching any pixel: a refused block stores
// 2 into retVal and leaves the planes as they were.
#include <cstddef>

#include "color/lab_fixed_point.h"
#include "color/lab_run.h"
#include "color/lab_status.h"
#include "vuro/color.h"

namespace vuro::lab {

void convertRunScalar(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA,
                      float *dstB) {
  for (std::size_t x = 0; x < pixels; ++x) {
    const uint8_t *p = src + 4 * x;
    const LabPixel v =
        labFromLinear(srgbLinearLUT[p[0]], srgbLinearLUT[p[1]], srgbLinearLUT[p[2]], cubeRootLUT);
    dstL[x] = v.l;
    dstA[x] = v.a;
    dstB[x] = v.b;
  }
}

}  // namespace vuro::lab

namespace {

using namespace vuro::lab;
using vuro::kKernelDone;
using vuro::kKernelRefused;

uint32_t linearBySegment(uint8_t c) {
  return c <= kSrgbSegmentEnd ? srgbLinearSegment(c) : srgbLinearLUT[c];
}

void convertRunBySegment(const uint8_t *src, uint32_t pixels, float *dstL, float *dstA,
                         float *dstB) {
  for (uint32_t x = 0; x < pixels; ++x) {
    const uint8_t *p = src + 4 * static_cast<std::size_t>(x);
    const LabPixel v = labFromLinear(linearBySegment(p[0]), linearBySegment(p[1]),
                                     linearBySegment(p[2]), cubeRootLUT);
    dstL[x] = v.l;
    dstA[x] = v.a;
    dstB[x] = v.b;
  }
}

template <class RowConverter>
int32_t convertBlock(const uint8_t *src, uint32_t width, uint32_t height, uint32_t stride,
                     float *dstL, float *dstA, float *dstB, RowConverter convertRow) {
  if (blockRefused()) return kKernelRefused;
  if (width == 0) return kKernelDone;
  for (uint32_t r = 0; r < height; ++r) {
    const std::size_t out = static_cast<std::size_t>(r) * stride;
    convertRow(src + 4 * static_cast<std::size_t>(width) * r, width, dstL + out, dstA + out,
               dstB + out);
  }
  return kKernelDone;
}

}  // namespace

extern "C" {

int32_t vuroRGB2LABu8f32C_fixed_opt(const uint8_t *src, uint32_t width, uint32_t height,
                                    uint32_t stride, float *dstL, float *dstA, float *dstB) {
  return convertBlock(src, width, height, stride, dstL, dstA, dstB,
                      [](const uint8_t *s, uint32_t n, float *l, float *a, float *b) {
                        convertRun(s, n, l, a, b);
                      });
}

int32_t vuroRGB2LABu8f32C_fixed_block(const uint8_t *src, uint32_t width, uint32_t height,
                                      uint32_t stride, float *dstL, float *dstA, float *dstB) {
  return convertBlock(src, width, height, stride, dstL, dstA, dstB, convertRunBySegment);
}

}  // extern "C"
