#include "remote/size_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "slic/seed_geometry.h"

namespace vuro::remote {

int64_t planeElements(uint32_t width, uint32_t height, uint32_t stride) {
  if (width == 0 || height == 0) return 0;
  // Both factors reach 2^32 - 1, so the product needs unsigned 64 bits; anything past 2^31
  // exceeds every count, and capping there keeps the callers' multiples far from wrapping.
  const uint64_t elements = static_cast<uint64_t>(height - 1) * stride + width;
  return static_cast<int64_t>(std::min<uint64_t>(elements, uint64_t{1} << 31));
}

bool statSizesFit(const StatArgs &a) {
  // Rows that share elements would let a call of any height pass with a small buffer, and the
  // kernel walks every row: the work of a call must stay bounded by the memory it brings.
  if (a.srcHeight > 1 && a.srcStride < a.srcWidth) return false;
  const int64_t need = planeElements(a.srcWidth, a.srcHeight, a.srcStride);
  for (int32_t len : {a.klabelsLen, a.m_lvecLen, a.m_avecLen, a.m_bvecLen}) {
    if (len < need) return false;
  }
  return a.stat_infoLen >= 24 * static_cast<int64_t>(a.numSeeds);
}

bool rgb2labSizesFit(const Rgb2LabArgs &a) {
  // Two blocks would write the same plane elements if rows overlapped.
  if (a.srcHeight > 1 && a.srcStride < a.srcWidth) return false;
  // Blocks start at row*stride; inside a block rows are srcWidth apart, which with
  // stride >= width never reaches past the last row's start plus srcWidth.
  const int64_t need = planeElements(a.srcWidth, a.srcHeight, a.srcStride);
  if (a.imgLen < 4 * need) return false;
  for (int32_t len : {a.m_lvecLen, a.m_avecLen, a.m_bvecLen}) {
    if (len < need) return false;
  }
  return true;
}

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxDimension = 32767;

bool fitsInt16(int32_t v) {
  return v >= -32768 && v <= 32767;
}

// Differences dx = sx - 64*x for every column of the image stay within int32.
bool positionFits(int64_t s, int32_t extent) {
  return s <= kInt32Max && s - 64 * static_cast<int64_t>(extent) >= kInt32Min;
}

bool seedFits(const slic::DistanceCall &a, int32_t n, float off) {
  const float kx = a.kseedsx[n], ky = a.kseedsy[n];
  const float kl = a.kseedsl[n], ka = a.kseedsa[n], kb = a.kseedsb[n];
  for (float v : {kx, ky, kl, ka, kb}) {
    if (!std::isfinite(v)) return false;
  }
  for (float v :
       {kx - off, kx + off, ky - off, ky + off, kx, ky, (kl - slic::kCentreL) * slic::kColourScale,
        (ka - slic::kCentreA) * slic::kColourScale, (kb - slic::kCentreB) * slic::kColourScale}) {
    if (!slic::truncates(v)) return false;
  }
  const slic::Window w = slic::seedWindow(kx, ky, off, a.width, a.height);
  for (int32_t bound : {w.x0, w.y0, w.x1, w.y1}) {
    if (!fitsInt16(bound)) return false;
  }
  if (w.empty()) return true;
  const int64_t cols = w.x1 - w.x0;
  const int64_t rows = w.y1 - w.y0;
  if (cols > a.blockWidth || (rows - 1) * a.blockWidth + cols > a.blockSize) return false;
  return positionFits(slic::seedPosition(kx), a.width) &&
         positionFits(slic::seedPosition(ky), a.height);
}

}  // namespace

bool distSizesFit(const slic::DistanceCall &a) {
  if (a.seedStart < 0) return false;
  if (a.width < 0 || a.width > kMaxDimension || a.height < 0 || a.height > kMaxDimension) {
    return false;
  }
  for (int32_t len : a.seedLens) {
    if (a.seedStop > len) return false;
  }
  const int64_t pixels = static_cast<int64_t>(a.width) * a.height;
  for (int32_t len : a.planeLens) {
    if (len < pixels) return false;
  }
  if (a.blockBoundsLen < 4 * static_cast<int64_t>(a.seedStop)) return false;
  if (a.distvecLen < static_cast<int64_t>(a.blockSize) * a.seedStop) return false;
  const float off = static_cast<float>(a.offset);
  for (int32_t n = a.seedStart; n < a.seedStop; ++n) {
    if (!seedFits(a, n, off)) return false;
  }
  return true;
}

}  // namespace vuro::remote
