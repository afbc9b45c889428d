// Sample copies for subsampled passes; see sample_planes.h. Plain loops with the step a
// constant, so that they vectorise; built twice (see CMakeLists.txt), as they are and for
// AVX2 (VURO_ISA_VARIANT), whose wider shuffles and conversions take half the instructions.
// Codes are decoded a row of samples at a time by centreCodes (lab_planes.h), which picks its
// own build.
#include "superpixels/sample_planes.h"

#include "isa/sample_planes_avx2.h"
#include "superpixels/lab_planes.h"

namespace vuro::superpixels {
namespace {

template <int N, class T>
[[gnu::always_inline]] inline void everyNth(const T *__restrict from, T *__restrict to,
                                            std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) to[x] = from[x * N];
}

[[gnu::always_inline]] inline void planeColours(const int16_t *__restrict q, float centre,
                                                std::size_t n, float *__restrict out) {
  constexpr float kUnit = 1.0f / VURO_PLANE_SCALE;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(q[i]);
    const float half = q[i] > 0 ? 0.5f : (q[i] < 0 ? -0.5f : 0.0f);
    out[i] = centre + (v + half) * kUnit;
  }
}

template <int N>
[[gnu::always_inline]] inline void copy(const SampleCopy &c) {
  const auto w = static_cast<std::size_t>(c.width);
  for (int y = 0; y < c.height; ++y) {
    const std::size_t in = static_cast<std::size_t>(y) * c.stride;
    const std::size_t out = static_cast<std::size_t>(y) * w;
    if (c.codeL != nullptr) {
      centreCodes(c.codeL + in, c.codeA + in, c.codeB + in, w, c.outL16 + out, c.outA16 + out,
                  c.outB16 + out, N);
    } else {
      everyNth<N>(c.l16 + in, c.outL16 + out, w);
      everyNth<N>(c.a16 + in, c.outA16 + out, w);
      everyNth<N>(c.b16 + in, c.outB16 + out, w);
    }
    if (c.mask != nullptr) {
      everyNth<N>(c.mask + static_cast<std::size_t>(y) * c.maskStride, c.outMask + out, w);
    }
  }
  const std::size_t n = w * static_cast<std::size_t>(c.height);
  planeColours(c.outL16, kCentreL, n, c.outL);
  planeColours(c.outA16, kCentreA, n, c.outA);
  planeColours(c.outB16, kCentreB, n, c.outB);
}

[[gnu::always_inline]] inline void copyAny(const SampleCopy &c) {
  switch (c.step) {
    case 2:
      return copy<2>(c);
    case 4:
      return copy<4>(c);
    default:
      return copy<8>(c);
  }
}

}  // namespace

void copySamplesAvx2(const SampleCopy &c);

#ifdef VURO_ISA_VARIANT

void copySamplesAvx2(const SampleCopy &c) {
  copyAny(c);
}

#else

void copySamples(const SampleCopy &c) {
#ifdef VURO_ISA_SAMPLE_PLANES_AVX2
  static const bool avx2 = vuro_isa_sample_planes_avx2_runs();
  if (avx2) return copySamplesAvx2(c);
#endif
  copyAny(c);
}

#endif

}  // namespace vuro::superpixels
