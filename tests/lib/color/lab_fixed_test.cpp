// The fixed-point conversion against an independent model: the two tables and the constant
// blocks recomputed from their rules, the listed colours, all 2^24 colours through every
// fixed-point path bit for bit, and the contract of each block function (the compute
// recommendation first, nothing written on refusal, row placement, nothing touched beyond the
// block).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "color/lab_run.h"
#include "isa/lab_run_avx2.h"
#include "lumo/lumo_test.h"
#include "tests/lib/color/lab_model.h"
#include "tests/lib/color/lab_test_images.h"
#include "tests/support/platform_fixture.h"
#include "vuro/color.h"
#include "zep/zep_test.h"

namespace vuro::test {
namespace {

constexpr float kUntouched = -12345.5f;

// Planes expected for the all-colours image, computed once by the model.
const Planes &allColoursExpected() {
  static const Planes expected = [] {
    const LabModel &m = labModel();
    Planes p(std::size_t{kAllColoursSide} * kAllColoursSide);
    for (uint32_t i = 0; i < kAllColoursSide * kAllColoursSide; ++i) {
      const auto px = m.pixel(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                              static_cast<uint8_t>(i >> 16));
      p.l[i] = px.l;
      p.a[i] = px.a;
      p.b[i] = px.b;
    }
    return p;
  }();
  return expected;
}

const std::vector<uint8_t> &allColours() {
  static const std::vector<uint8_t> img = allColoursImage();
  return img;
}

void expectPlanesEqual(const Planes &got, const Planes &want, const std::string &what) {
  for (auto [g, w, name] : {std::tuple{&got.l, &want.l, "L"}, std::tuple{&got.a, &want.a, "a"},
                            std::tuple{&got.b, &want.b, "b"}}) {
    const int64_t at = firstDifference(*g, *w);
    EXPECT_EQ(at, -1) << what << ": plane " << name << " differs first at element " << at << " ("
                      << (at >= 0 ? (*g)[at] : 0.0f) << " vs " << (at >= 0 ? (*w)[at] : 0.0f)
                      << ")";
  }
}

using BlockFunction = int32_t (*)(const uint8_t *, uint32_t, uint32_t, uint32_t, float *, float *,
                                  float *);

struct NamedBlock {
  const char *name;
  BlockFunction fn;
};

const NamedBlock kBlockFunctions[] = {
    {"C_fixed_opt", vuroRGB2LABu8f32C_fixed_opt},
    {"C_fixed_block", vuroRGB2LABu8f32C_fixed_block},
    {"Q_fixed_block", vuroRGB2LABu8f32Q_fixed_block},
};

void convertWithRowKernel(const uint8_t *src, uint32_t width, uint32_t height, float *l, float *a,
                          float *b) {
  for (uint32_t r = 0; r < height; ++r) {
    const std::size_t off = std::size_t{r} * width;
    RGB2LAB_rowQ(src + 4 * off, static_cast<int32_t>(width), l + off, a + off, b + off,
                 srgbLinearLUT, cubeRootLUT, rgb2labCoeffQ, rgb2labScaleQ);
  }
}

void convertWithWideKernel(const uint8_t *src, uint32_t width, uint32_t height, float *l, float *a,
                           float *b) {
  vuroRGB2LABu8f32_fixed_RUK(src, width, height, 0, l, a, b, 128);
}

// Every fixed-point path over a packed image, planes packed as well.
struct NamedPath {
  const char *name;
  std::function<void(const uint8_t *, uint32_t, uint32_t, float *, float *, float *)> run;
};

// The row kernel handed copies of the tables and constants: the two-lane path itself, as
// opposed to the run converter it hands the library's own tables to.
void convertWithRowKernelOnCopies(const uint8_t *src, uint32_t width, uint32_t height, float *l,
                                  float *a, float *b) {
  const std::vector<uint16_t> linear(srgbLinearLUT, srgbLinearLUT + 256);
  const std::vector<uint16_t> cube(cubeRootLUT, cubeRootLUT + 1026);
  const std::vector<uint32_t> coeff(rgb2labCoeffQ, rgb2labCoeffQ + 22);
  const std::vector<float> scale(rgb2labScaleQ, rgb2labScaleQ + 4);
  for (uint32_t r = 0; r < height; ++r) {
    const std::size_t off = std::size_t{r} * width;
    RGB2LAB_rowQ(src + 4 * off, static_cast<int32_t>(width), l + off, a + off, b + off,
                 linear.data(), cube.data(), coeff.data(), scale.data());
  }
}

// While alive, the run converter uses its portable loop even where a tuned one exists.
struct PortableRunsOnly {
  PortableRunsOnly() { lab::allowTunedRuns(false); }
  ~PortableRunsOnly() { lab::allowTunedRuns(true); }
  PortableRunsOnly(const PortableRunsOnly &) = delete;
  PortableRunsOnly &operator=(const PortableRunsOnly &) = delete;
};

// Runs `path` with the run converter limited to its portable loop.
NamedPath portable(const char *name, NamedPath path) {
  return {name,
          [run = path.run](const uint8_t *s, uint32_t w, uint32_t h, float *l, float *a, float *b) {
            PortableRunsOnly only;
            run(s, w, h, l, a, b);
          }};
}

// Every fixed-point path: the block functions, the row kernel on the library's tables and on
// copies, the wide-vector kernel; those that reach the run converter both with the tuned
// variant this processor runs and with the portable loop.
std::vector<NamedPath> packedPaths() {
  std::vector<NamedPath> paths;
  for (const NamedBlock &f : kBlockFunctions) {
    paths.push_back(
        {f.name, [fn = f.fn](const uint8_t *s, uint32_t w, uint32_t h, float *l, float *a,
                             float *b) { ASSERT_EQ(fn(s, w, h, w, l, a, b), 0); }});
  }
  paths.push_back({"RGB2LAB_rowQ", convertWithRowKernel});
  paths.push_back({"RGB2LAB_rowQ on copies", convertWithRowKernelOnCopies});
  paths.push_back({"fixed_RUK", convertWithWideKernel});
  paths.push_back(portable("C_fixed_opt, portable runs", paths[0]));
  paths.push_back(portable("RGB2LAB_rowQ, portable runs", paths[3]));
  return paths;
}

class LabFixedTest : public PlatformTest {};

TEST(LabTables, EveryEntryFollowsItsRule) {
  const LabModel &m = labModel();
  for (int c = 0; c < 256; ++c) EXPECT_EQ(srgbLinearLUT[c], m.linear[c]) << "srgb " << c;
  for (int i = 0; i < 1026; ++i) EXPECT_EQ(cubeRootLUT[i], m.cubeRoot[i]) << "cube root " << i;
}

TEST(LabTables, ListedRows) {
  const std::pair<int, int> srgb[] = {{1, 9},       {10, 99},     {11, 110},    {64, 1680},
                                      {128, 7073},  {187, 16284}, {192, 17273}, {254, 32476},
                                      {255, 32768}, {0, 0}};
  for (auto [c, v] : srgb) EXPECT_EQ(srgbLinearLUT[c], v) << c;
  const std::pair<int, int> cube[] = {{0, 0},       {1, 3251},     {2, 4096},     {8, 6502},
                                      {24, 9377},   {27, 9753},    {64, 13004},   {469, 25259},
                                      {512, 26008}, {1023, 32757}, {1024, 32768}, {1025, 32768}};
  for (auto [i, v] : cube) EXPECT_EQ(cubeRootLUT[i], v) << i;
}

TEST(LabTables, RowKernelConstantBlocks) {
  const uint32_t values[] = {40739 * 16, 49766, 49311, 56880, 37840,    46868,
                             55751,      57201, 57397, 37241, 63792 * 8};
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(rgb2labCoeffQ[2 * k], values[k]) << k;
    EXPECT_EQ(rgb2labCoeffQ[2 * k + 1], values[k]) << k;
  }
  EXPECT_EQ(rgb2labScaleQ[0], 0.0035400390625f);
  EXPECT_EQ(rgb2labScaleQ[1], 0.0152587890625f);
  EXPECT_EQ(rgb2labScaleQ[2], 0.006103515625f);
  EXPECT_EQ(rgb2labScaleQ[3], 16.0f);
}

// The model is checked against the listed intermediate values so that the bit-exact
// comparisons below rest on the rules, not on the code under test.
TEST(LabModel, ListedIntermediateValues) {
  const LabModel &m = labModel();
  struct Case {
    uint8_t b, g, r;
    uint32_t x, y, z;
  };
  const Case cases[] = {{0, 0, 0, 0, 0, 0},
                        {255, 255, 255, 32767, 32767, 32768},
                        {0, 0, 255, 14220, 6968, 581},
                        {0, 255, 0, 12327, 23434, 3587},
                        {255, 0, 0, 6220, 2365, 28600},
                        {128, 128, 128, 7071, 7072, 7072}};
  for (const Case &c : cases) {
    const auto p = m.pixel(c.b, c.g, c.r);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.z, c.z);
  }
  EXPECT_EQ(m.f(0), 4520u);
  EXPECT_EQ(m.f(290), 6778u);
  EXPECT_EQ(m.f(291), 6784u);
  EXPECT_EQ(m.f(32767), 32767u);
  EXPECT_EQ(m.f(32768), 32768u);
}

struct ListedColour {
  uint8_t b, g, r;
  float l, a, bb;
};

const ListedColour kListedColours[] = {
    {0, 0, 0, 0.0009765625f, 0.0f, 0.0f},
    {255, 255, 255, 99.9964599609375f, 0.0f, -0.006103515625f},
    {0, 0, 255, 53.236083984375f, 80.108642578125f, 67.22412109375f},
    {0, 255, 0, 87.7337646484375f, -86.1968994140625f, 83.1787109375f},
    {255, 0, 0, 32.2967529296875f, 79.1778564453125f, -107.861328125f},
    {128, 128, 128, 53.5794677734375f, -0.0152587890625f, 0.0f},
    {10, 10, 10, 2.7020263671875f, -0.1220703125f, 0.048828125f},
};

TEST_F(LabFixedTest, ListedColoursExactlyOnEveryPath) {
  // Each colour twice, so that both lanes of the row kernel see it, and 40 times in all so
  // that the wide-vector kernel converts it in a chunk and in its remainder.
  constexpr uint32_t kCopies = 40;
  for (const ListedColour &c : kListedColours) {
    std::vector<uint8_t> img(4 * kCopies);
    for (uint32_t i = 0; i < kCopies; ++i) {
      img[4 * i] = c.b;
      img[4 * i + 1] = c.g;
      img[4 * i + 2] = c.r;
      img[4 * i + 3] = static_cast<uint8_t>(37 * i);
    }
    for (const NamedPath &path : packedPaths()) {
      Planes got(kCopies, kUntouched);
      path.run(img.data(), kCopies, 1, got.l.data(), got.a.data(), got.b.data());
      for (uint32_t i = 0; i < kCopies; ++i) {
        EXPECT_EQ(got.l[i], c.l) << path.name << " (" << +c.b << "," << +c.g << "," << +c.r
                                 << ") pixel " << i;
        EXPECT_EQ(got.a[i], c.a) << path.name << " pixel " << i;
        EXPECT_EQ(got.b[i], c.bb) << path.name << " pixel " << i;
      }
    }
  }
}

TEST_F(LabFixedTest, AllColoursBitExactOnEveryPath) {
#if defined(__x86_64__)
  // On a processor with AVX2 the tuned variant must be the one under test here.
#ifdef VURO_ISA_LAB_RUN_AVX2
  EXPECT_EQ(lab::tunedRunsActive(), vuro_isa_lab_run_avx2_runs());
#else
  EXPECT_FALSE(lab::tunedRunsActive());
#endif
#endif
  const std::vector<uint8_t> &img = allColours();
  const Planes &want = allColoursExpected();
  for (const NamedPath &path : packedPaths()) {
    Planes got(want.l.size(), kUntouched);
    path.run(img.data(), kAllColoursSide, kAllColoursSide, got.l.data(), got.a.data(),
             got.b.data());
    expectPlanesEqual(got, want, path.name);
  }
}

TEST_F(LabFixedTest, ByteThreeHasNoInfluence) {
  std::mt19937 rng(7);
  constexpr uint32_t kWidth = 70, kHeight = 3;
  std::vector<uint8_t> img = randomImage(rng, kWidth * kHeight);
  for (const NamedPath &path : packedPaths()) {
    Planes first(kWidth * kHeight), second(kWidth * kHeight);
    path.run(img.data(), kWidth, kHeight, first.l.data(), first.a.data(), first.b.data());
    std::vector<uint8_t> changed = img;
    for (std::size_t i = 3; i < changed.size(); i += 4) changed[i] ^= 0xff;
    path.run(changed.data(), kWidth, kHeight, second.l.data(), second.a.data(), second.b.data());
    expectPlanesEqual(second, first, path.name);
  }
}

// Output rows of the odd-width and remainder block functions are `stride` apart; the elements
// between rows are not written; source rows are packed. The planes end where the last row
// ends, so a write one element too far is caught by the address sanitizer.
TEST_F(LabFixedTest, ScalarBlockRowsPlacedAtStride) {
  std::mt19937 rng(11);
  const LabModel &m = labModel();
  struct Shape {
    uint32_t width, height, stride;
  };
  const Shape shapes[] = {{5, 4, 9}, {1, 3, 1}, {33, 2, 40}, {8, 1, 8}};
  for (const NamedBlock &f : {kBlockFunctions[0], kBlockFunctions[1]}) {
    for (const Shape &s : shapes) {
      const std::vector<uint8_t> img = randomImage(rng, s.width * s.height);
      const std::size_t n = std::size_t{s.height - 1} * s.stride + s.width;
      Planes got(n, kUntouched);
      ASSERT_EQ(
          f.fn(img.data(), s.width, s.height, s.stride, got.l.data(), got.a.data(), got.b.data()),
          0);
      for (std::size_t e = 0; e < n; ++e) {
        const std::size_t r = e / s.stride, x = e % s.stride;
        if (x >= s.width) {
          EXPECT_EQ(got.l[e], kUntouched) << f.name << " gap element " << e;
          EXPECT_EQ(got.b[e], kUntouched) << f.name << " gap element " << e;
          continue;
        }
        const uint8_t *p = &img[4 * (r * s.width + x)];
        const auto want = m.pixel(p[0], p[1], p[2]);
        EXPECT_EQ(bitsOf(got.l[e]), bitsOf(want.l)) << f.name << " element " << e;
        EXPECT_EQ(bitsOf(got.a[e]), bitsOf(want.a)) << f.name << " element " << e;
        EXPECT_EQ(bitsOf(got.b[e]), bitsOf(want.b)) << f.name << " element " << e;
      }
    }
  }
}

TEST_F(LabFixedTest, RefusedBlockWritesNothingAndSetsRetVal) {
  std::mt19937 rng(3);
  const std::vector<uint8_t> img = randomImage(rng, 6 * 4);
  for (const NamedBlock &f : kBlockFunctions) {
    lumo_test_reset();
    retVal = 0;
    lumo_test_refuse_at(1, 1);
    Planes got(6 * 4, kUntouched);
    EXPECT_EQ(f.fn(img.data(), 6, 4, 6, got.l.data(), got.a.data(), got.b.data()), 2) << f.name;
    EXPECT_EQ(retVal, 2) << f.name;
    EXPECT_EQ(lumo_test_query_count(), 1u) << f.name;
    expectPlanesEqual(got, Planes(6 * 4, kUntouched), f.name);

    // The next block is let through; a success leaves retVal alone.
    EXPECT_EQ(f.fn(img.data(), 6, 4, 6, got.l.data(), got.a.data(), got.b.data()), 0) << f.name;
    EXPECT_EQ(retVal, 2) << f.name;
    EXPECT_NE(got.l[0], kUntouched) << f.name;
  }
}

TEST_F(LabFixedTest, EmptyBlocksAskOnceAndTouchNothing) {
  const uint8_t pixel[4] = {1, 2, 3, 4};
  for (const NamedBlock &f : kBlockFunctions) {
    struct Shape {
      uint32_t width, height;
    };
    for (const Shape s : {Shape{0, 5}, Shape{4, 0}, Shape{0, 0}}) {
      lumo_test_reset();
      retVal = 7;
      // Nothing may be read or written: the pointers lead nowhere.
      EXPECT_EQ(
          f.fn(s.width == 0 ? nullptr : pixel, s.width, s.height, 3, nullptr, nullptr, nullptr), 0)
          << f.name;
      EXPECT_EQ(lumo_test_query_count(), 1u) << f.name;
      EXPECT_EQ(retVal, 7) << f.name;
    }
  }
}

// The Q block places plane rows `width` apart whatever the stride, and with an odd width
// leaves the last element of every row unwritten.
TEST_F(LabFixedTest, QBlockOddWidthLeavesLastPixelOfEachRow) {
  std::mt19937 rng(5);
  const LabModel &m = labModel();
  for (uint32_t width : {7u, 1u, 8u}) {
    constexpr uint32_t kHeight = 3;
    const std::vector<uint8_t> img = randomImage(rng, width * kHeight);
    Planes got(width * kHeight, kUntouched);
    ASSERT_EQ(vuroRGB2LABu8f32Q_fixed_block(img.data(), width, kHeight, 1000, got.l.data(),
                                            got.a.data(), got.b.data()),
              0);
    for (uint32_t e = 0; e < width * kHeight; ++e) {
      const bool last = width % 2 == 1 && e % width == width - 1;
      if (last) {
        EXPECT_EQ(got.l[e], kUntouched) << width << " element " << e;
        EXPECT_EQ(got.a[e], kUntouched) << width << " element " << e;
        EXPECT_EQ(got.b[e], kUntouched) << width << " element " << e;
        continue;
      }
      const uint8_t *p = &img[4 * e];
      EXPECT_EQ(bitsOf(got.l[e]), bitsOf(m.pixel(p[0], p[1], p[2]).l)) << width << " " << e;
    }
  }
}

TEST_F(LabFixedTest, RowKernelConvertsPairsOnly) {
  const LabModel &m = labModel();
  const uint8_t img[12] = {10, 200, 30, 0, 255, 1, 64, 9, 90, 90, 90, 90};
  for (int32_t width : {0, 1, 2, 3}) {
    // Planes of exactly the pairs' size: the kernel must stay inside them.
    const std::size_t pairs = static_cast<std::size_t>(width / 2) * 2;
    std::vector<float> l(pairs, kUntouched), a(pairs, kUntouched), b(pairs, kUntouched);
    std::vector<uint8_t> src(img, img + 4 * width);
    RGB2LAB_rowQ(src.data(), width, l.data(), a.data(), b.data(), srgbLinearLUT, cubeRootLUT,
                 rgb2labCoeffQ, rgb2labScaleQ);
    for (std::size_t x = 0; x < pairs; ++x) {
      const auto want = m.pixel(img[4 * x], img[4 * x + 1], img[4 * x + 2]);
      EXPECT_EQ(bitsOf(l[x]), bitsOf(want.l)) << width << " " << x;
      EXPECT_EQ(bitsOf(a[x]), bitsOf(want.a)) << width << " " << x;
      EXPECT_EQ(bitsOf(b[x]), bitsOf(want.b)) << width << " " << x;
    }
  }
  EXPECT_EQ(lumo_test_query_count(), 0u);
}

// The row kernel works with the tables and constants it is handed.
TEST_F(LabFixedTest, RowKernelUsesTheTablesItIsGiven) {
  std::vector<uint16_t> linear(srgbLinearLUT, srgbLinearLUT + 256);
  std::vector<uint16_t> cube(cubeRootLUT, cubeRootLUT + 1026);
  std::vector<uint32_t> coeff(rgb2labCoeffQ, rgb2labCoeffQ + 22);
  std::vector<float> scale(rgb2labScaleQ, rgb2labScaleQ + 4);
  const uint8_t img[8] = {100, 100, 100, 0, 100, 100, 100, 0};
  float l[2], a[2], b[2];
  RGB2LAB_rowQ(img, 2, l, a, b, linear.data(), cube.data(), coeff.data(), scale.data());
  const float normalL = l[0];
  EXPECT_EQ(l[0], l[1]);

  scale[3] = 0.0f;  // no offset: L is 16 higher
  RGB2LAB_rowQ(img, 2, l, a, b, linear.data(), cube.data(), coeff.data(), scale.data());
  EXPECT_EQ(l[0], normalL + 16.0f);
  EXPECT_EQ(l[1], normalL + 16.0f);

  scale[3] = 16.0f;
  linear[100] = 0;  // a black pixel
  RGB2LAB_rowQ(img, 2, l, a, b, linear.data(), cube.data(), coeff.data(), scale.data());
  EXPECT_EQ(l[0], 0.0009765625f);
  EXPECT_EQ(l[1], 0.0009765625f);
}

// Chunks of 32 pixels and a remainder through the remainder block function, for run lengths
// around the chunk size; the planes are exactly the run long.
TEST_F(LabFixedTest, WideKernelChunksAndRemainder) {
  std::mt19937 rng(13);
  const LabModel &m = labModel();
  struct Shape {
    uint32_t width, height;
  };
  const Shape shapes[] = {{33, 10}, {31, 1}, {32, 1}, {1, 1}, {16, 4}, {65, 3}, {0, 4}};
  for (const Shape s : shapes) {
    lumo_test_reset();
    zep_test_reset();
    const std::size_t n = std::size_t{s.width} * s.height;
    const std::vector<uint8_t> img = randomImage(rng, n);
    Planes got(n, kUntouched);
    vuroRGB2LABu8f32_fixed_RUK(img.data(), s.width, s.height, 12345, got.l.data(), got.a.data(),
                               got.b.data(), 128);
    for (std::size_t e = 0; e < n; ++e) {
      const auto want = m.pixel(img[4 * e], img[4 * e + 1], img[4 * e + 2]);
      ASSERT_EQ(bitsOf(got.l[e]), bitsOf(want.l)) << s.width << "x" << s.height << " " << e;
      ASSERT_EQ(bitsOf(got.a[e]), bitsOf(want.a)) << s.width << "x" << s.height << " " << e;
      ASSERT_EQ(bitsOf(got.b[e]), bitsOf(want.b)) << s.width << "x" << s.height << " " << e;
    }
    // One query for the kernel and one for its remainder, if any.
    EXPECT_EQ(lumo_test_query_count(), n % 32 != 0 ? 2u : 1u) << s.width << "x" << s.height;
    EXPECT_EQ(zep_test_allocation_count(), 1u);
    EXPECT_EQ(zep_test_release_count(), 1u);
  }
}

TEST_F(LabFixedTest, WideKernelRefusalAndMissingScratch) {
  std::mt19937 rng(17);
  const std::vector<uint8_t> img = randomImage(rng, 40);

  retVal = 0;
  lumo_test_refuse_at(1, 1);
  Planes got(40, kUntouched);
  vuroRGB2LABu8f32_fixed_RUK(img.data(), 40, 1, 0, got.l.data(), got.a.data(), got.b.data(), 128);
  EXPECT_EQ(retVal, 2);
  EXPECT_EQ(zep_test_allocation_count(), 0u);
  expectPlanesEqual(got, Planes(40, kUntouched), "refused");

  retVal = 0;
  zep_test_fail_allocation(1);
  vuroRGB2LABu8f32_fixed_RUK(img.data(), 40, 1, 0, got.l.data(), got.a.data(), got.b.data(), 128);
  EXPECT_EQ(retVal, 0);
  expectPlanesEqual(got, Planes(40, kUntouched), "no scratch");
  const auto failed = log.withText("MEMALLOC SCRATCH FAILED");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].line, 91);
  EXPECT_EQ(failed[0].level, 2);
  EXPECT_EQ(failed[0].source, "vuroColorConversionQ");
}

// The tuned run converter on runs of every length up to a few batches, starting at every
// alignment of the source and the planes, against the portable loop; the planes end where
// the run ends.
TEST_F(LabFixedTest, TunedRunsAtEveryLengthAndAlignment) {
  std::mt19937 rng(19);
  const LabModel &m = labModel();
  for (std::size_t length = 0; length <= 200; length += length < 80 ? 1 : 7) {
    for (std::size_t shift = 0; shift < 8; shift += length % 3 + 1) {
      const std::vector<uint8_t> img = randomImage(rng, length + shift);
      Planes got(length + shift, kUntouched);
      lab::convertRun(img.data() + 4 * shift, length, got.l.data() + shift, got.a.data() + shift,
                      got.b.data() + shift);
      for (std::size_t i = 0; i < shift; ++i) ASSERT_EQ(got.l[i], kUntouched);
      for (std::size_t i = shift; i < length + shift; ++i) {
        const auto want = m.pixel(img[4 * i], img[4 * i + 1], img[4 * i + 2]);
        ASSERT_EQ(bitsOf(got.l[i]), bitsOf(want.l)) << length << "/" << shift << " " << i;
        ASSERT_EQ(bitsOf(got.a[i]), bitsOf(want.a)) << length << "/" << shift << " " << i;
        ASSERT_EQ(bitsOf(got.b[i]), bitsOf(want.b)) << length << "/" << shift << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vuro::test
