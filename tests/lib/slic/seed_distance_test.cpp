// The seed-distance kernel against an independent model, bit for bit, for the scalar routine
// and the one the kernel picks on this processor; the polling pattern and stops; composing
// ranges; what is left untouched; buffers of exact size; concurrent calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "slic/seed_distance.h"
#include "tests/lib/slic/distance_model.h"
#include "tests/support/platform_fixture.h"
#include "vuro/slic.h"

namespace vuro::test {
namespace {

using slic::DistanceKernel;

constexpr int16_t kBoundSentinel = 0x5555;
constexpr uint16_t kDistSentinel = 0xAAAA;
constexpr DistanceKernel kKernels[] = {DistanceKernel::scalar, DistanceKernel::avx2,
                                       DistanceKernel::best};

const char *name(DistanceKernel k) {
  return k == DistanceKernel::scalar ? "scalar" : k == DistanceKernel::avx2 ? "avx2" : "best";
}

// Block geometry that holds every window of the offset: 2*offset + 1 columns and rows.
void fitBlocks(DistInputs &in) {
  const int32_t side = std::max(2 * in.offset + 1, 1);
  in.blockWidth = side + 3;  // a pitch wider than the window leaves elements to keep
  in.blockSize = in.blockWidth * side;
}

DistInputs randomImage(std::mt19937 &rng, int32_t width, int32_t height, int32_t offset) {
  DistInputs in;
  in.width = width;
  in.height = height;
  in.offset = offset;
  fitBlocks(in);
  std::uniform_int_distribution<int> plane(-32768, 32767);
  const auto pixels = static_cast<std::size_t>(width) * height;
  for (auto *p : {&in.lp, &in.ap, &in.bp}) {
    p->resize(pixels);
    for (int16_t &v : *p) v = static_cast<int16_t>(plane(rng));
  }
  return in;
}

// Seeds anywhere from well outside the image to well inside, with fractional positions, and
// colours far enough from the centre that the 16-bit differences wrap.
void addRandomSeeds(std::mt19937 &rng, DistInputs &in, int count) {
  const float margin = static_cast<float>(std::abs(in.offset) + 4);
  std::uniform_real_distribution<float> x(-margin, static_cast<float>(in.width) + margin);
  std::uniform_real_distribution<float> y(-margin, static_cast<float>(in.height) + margin);
  std::uniform_real_distribution<float> colour(-260.0f, 260.0f);
  std::uniform_int_distribution<int> kind(0, 3);
  for (int i = 0; i < count; ++i) {
    float sx = x(rng), sy = y(rng);
    if (kind(rng) == 0) sx = std::round(sx);  // whole-pixel positions too
    if (kind(rng) == 0) sy = std::round(sy) + 0.5f;
    in.x.push_back(sx);
    in.y.push_back(sy);
    in.l.push_back(colour(rng));
    in.a.push_back(colour(rng));
    in.b.push_back(colour(rng));
  }
}

DistOutputs sentinelOutputs(const DistInputs &in) {
  return {
      std::vector<int16_t>(4 * static_cast<std::size_t>(in.seeds()), kBoundSentinel),
      std::vector<uint16_t>(static_cast<std::size_t>(in.blockSize) * in.seeds(), kDistSentinel)};
}

int32_t run(const DistInputs &in, int32_t start, int32_t stop, int16_t shiftFactor,
            DistanceKernel kernel, DistOutputs &out) {
  const slic::DistanceCall call{
      start,        stop,          shiftFactor,       in.offset,      in.width,
      in.height,    in.blockWidth, in.blockSize,      in.invwt,       in.x.data(),
      in.y.data(),  in.l.data(),   in.a.data(),       in.b.data(),    in.lp.data(),
      in.ap.data(), in.bp.data(),  out.bounds.data(), out.dist.data()};
  return slic::seedDistances(call, kernel);
}

DistOutputs model(const DistInputs &in, int32_t start, int32_t stop, int16_t shiftFactor) {
  DistOutputs out = sentinelOutputs(in);
  modelDistances(in, start, stop, shiftFactor, out);
  return out;
}

class DistanceTest : public PlatformTest {};

TEST_F(DistanceTest, WorkedExample) {
  DistInputs in;
  in.width = 40;
  in.height = 50;
  in.offset = 20;
  in.invwt = 4096;
  fitBlocks(in);
  in.x = {10.5f};
  in.y = {20.25f};
  in.l = {50.0f};
  in.a = {6.0277443f};
  in.b = {-6.6944847f};
  for (auto *p : {&in.lp, &in.ap, &in.bp}) p->assign(40 * 50, 0);
  in.lp[20 * 40 + 12] = 128;
  in.ap[20 * 40 + 12] = -64;
  in.bp[20 * 40 + 12] = 32;
  const struct {
    int16_t shiftFactor;
    uint16_t d;
  } cases[] = {{0, 115}, {2, 31}, {-1, 113}};
  for (DistanceKernel kernel : kKernels) {
    for (const auto &c : cases) {
      DistOutputs out = sentinelOutputs(in);
      ASSERT_EQ(run(in, 0, 1, c.shiftFactor, kernel, out), 0);
      EXPECT_EQ(out.bounds, (std::vector<int16_t>{0, 0, 30, 40}));
      EXPECT_EQ(out.dist[20 * in.blockWidth + 12], c.d) << name(kernel) << " " << c.shiftFactor;
      EXPECT_EQ(out, model(in, 0, 1, c.shiftFactor)) << name(kernel) << " " << c.shiftFactor;
    }
  }
}

// Window widths from 1 to 67 columns cover every split of a row into 32-, 16- and 8-lane
// chunks and the scalar rest; the shift factors cover both signs, 0, the point where a term
// vanishes (15, 16), the largest defined shift (31) and counts beyond it.
TEST_F(DistanceTest, RandomisedInputsMatchTheModel) {
  const int32_t offsets[] = {-3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 20, 33};
  const int16_t shifts[] = {-32768, -40, -32, -31, -16, -15, -3, -1,  0,
                            1,      2,   14,  15,  16,  31,  32, 100, 32767};
  // Which vector routines run here, so that a reader of the results knows what "best" was.
  RecordProperty("avx2", slic::distanceAvx2Available() ? "yes" : "no");
  RecordProperty("avx512", slic::distanceAvx512Available() ? "yes" : "no");
  std::mt19937 rng(20261223);
  std::uniform_int_distribution<int> weight(0, 65535);
  for (int32_t offset : offsets) {
    DistInputs in = randomImage(rng, 71, 45, offset);
    addRandomSeeds(rng, in, 24);
    for (int16_t shift : shifts) {
      in.invwt = shift == 0 ? 65535 : static_cast<uint16_t>(weight(rng));
      const DistOutputs expected = model(in, 0, in.seeds(), shift);
      for (DistanceKernel kernel : kKernels) {
        DistOutputs out = sentinelOutputs(in);
        ASSERT_EQ(run(in, 0, in.seeds(), shift, kernel, out), 0);
        ASSERT_EQ(out, expected) << name(kernel) << " offset " << offset << " shift " << shift;
      }
    }
  }
}

// Windows wider than 1024 columns are split into strips by the vector routine, and pixels 512
// or more pixels from the seed saturate.
TEST_F(DistanceTest, FarPixelsSaturateAt32767PerAxis) {
  std::mt19937 rng(7);
  DistInputs in = randomImage(rng, 1300, 9, 700);
  in.invwt = 65535;
  in.x = {0.0f, 5.25f, 650.5f, 1299.75f};
  in.y = {0.0f, 4.0f, 8.5f, 2.0f};
  in.l = {50.0f, 20.0f, -100.0f, 300.0f};
  in.a = {6.0277443f, 0.0f, 100.0f, -50.0f};
  in.b = {-6.6944847f, 1.0f, 2.0f, 3.0f};
  for (DistanceKernel kernel : kKernels) {
    for (int16_t shift : {0, 3, -2}) {
      DistOutputs out = sentinelOutputs(in);
      ASSERT_EQ(run(in, 0, in.seeds(), shift, kernel, out), 0);
      ASSERT_EQ(out, model(in, 0, in.seeds(), shift)) << name(kernel) << " " << shift;
    }
  }
  // Seed 0 at (0, 0) with the centre colour over flat planes: the distance is the spatial term
  // alone. Column 511 is 32704/64 px away; from column 512 on the component stays at 32767.
  for (auto *p : {&in.lp, &in.ap, &in.bp}) std::fill(p->begin(), p->end(), int16_t{0});
  for (DistanceKernel kernel : kKernels) {
    DistOutputs out = sentinelOutputs(in);
    ASSERT_EQ(run(in, 0, 1, 0, kernel, out), 0);
    EXPECT_EQ(out.dist[511], (32704u * 65535u) >> 17) << name(kernel);
    EXPECT_EQ(out.dist[512], (32767u * 65535u) >> 17) << name(kernel);
    EXPECT_EQ(out.dist[699], (32767u * 65535u) >> 17) << name(kernel);
  }
}

TEST_F(DistanceTest, ColourDifferencesWrapIn16Bits) {
  DistInputs in;
  in.width = 24;
  in.height = 2;
  in.offset = 30;
  in.invwt = 0;  // colour only
  fitBlocks(in);
  // Ls = T((362.5 - 50) * 128) = 40000, beyond int16: 40000 - 65536 = -25536 in 16 bits.
  in.x = {0.0f, 0.0f};
  in.y = {0.0f, 0.0f};
  in.l = {362.5f, 50.0f};
  in.a = {6.0277443f, 6.0277443f};
  in.b = {-6.6944847f, -6.6944847f};
  for (auto *p : {&in.lp, &in.ap, &in.bp}) p->assign(48, 0);
  in.lp[0] = -30000;                           // (-30000 - 40000) mod 65536 = -4464 as int16
  in.lp[1] = 10000;                            // 10000 + 25536 = 35536 = -30000 as int16
  in.lp[24] = in.ap[24] = in.bp[24] = -32768;  // three magnitudes of 32768 sum to 32768 mod 65536
  for (DistanceKernel kernel : kKernels) {
    DistOutputs out = sentinelOutputs(in);
    ASSERT_EQ(run(in, 0, 2, 0, kernel, out), 0);
    EXPECT_EQ(out.dist[0], 4464 / 2) << name(kernel);
    EXPECT_EQ(out.dist[1], 30000 / 2) << name(kernel);
    EXPECT_EQ(out.dist[in.blockSize + in.blockWidth], 32768 / 2) << name(kernel);
    EXPECT_EQ(out, model(in, 0, 2, 0)) << name(kernel);
  }
}

TEST_F(DistanceTest, EmptyAndClippedWindowsStoreBoundsAndKeepTheRest) {
  std::mt19937 rng(11);
  DistInputs in = randomImage(rng, 30, 20, 6);
  in.invwt = 9000;
  // Outside left, outside below, inside, touching right and bottom edges, far outside.
  in.x = {-7.0f, 10.0f, 15.5f, 29.9f, 28.0f, 1000.0f};
  in.y = {5.0f, 26.5f, 10.0f, 19.5f, 3.25f, -1000.0f};
  in.l = in.a = in.b = std::vector<float>(6, 10.0f);
  for (DistanceKernel kernel : kKernels) {
    DistOutputs out = sentinelOutputs(in);
    ASSERT_EQ(run(in, 0, 6, 1, kernel, out), 0);
    EXPECT_EQ(out, model(in, 0, 6, 1)) << name(kernel);
    EXPECT_EQ(std::vector<int16_t>(out.bounds.begin(), out.bounds.begin() + 4),
              (std::vector<int16_t>{0, 0, -1, 11}));
    EXPECT_EQ(out.bounds[4 * 3 + 2], 30);  // x1 clipped to the width
    EXPECT_EQ(out.bounds[4 * 3 + 3], 20);  // y1 clipped to the height
    for (int n : {0, 1, 5}) {
      EXPECT_TRUE(std::all_of(out.dist.begin() + n * in.blockSize,
                              out.dist.begin() + (n + 1) * in.blockSize,
                              [](uint16_t v) { return v == kDistSentinel; }))
          << "seed " << n;
    }
  }
  // A negative offset empties every window.
  in.offset = -2;
  DistOutputs out = sentinelOutputs(in);
  ASSERT_EQ(run(in, 0, 6, 1, DistanceKernel::best, out), 0);
  EXPECT_EQ(out, model(in, 0, 6, 1));
  EXPECT_TRUE(
      std::all_of(out.dist.begin(), out.dist.end(), [](uint16_t v) { return v == kDistSentinel; }));
}

TEST_F(DistanceTest, PollsEveryTenthOfTheRangeAndEverySeedBelowTen) {
  std::mt19937 rng(3);
  DistInputs in = randomImage(rng, 16, 16, 2);
  addRandomSeeds(rng, in, 240);
  const struct {
    int32_t start, stop;
    uint64_t queries;
  } cases[] = {{0, 0, 0},   {7, 3, 0},   {0, 1, 1},      {5, 12, 7},   {0, 10, 10},  {0, 19, 19},
               {0, 20, 10}, {0, 21, 11}, {100, 135, 12}, {0, 109, 11}, {0, 110, 10}, {10, 240, 10}};
  for (const auto &c : cases) {
    lumo_test_reset();
    DistOutputs out = sentinelOutputs(in);
    ASSERT_EQ(run(in, c.start, c.stop, 0, DistanceKernel::best, out), 0);
    EXPECT_EQ(lumo_test_query_count(), c.queries) << c.start << ".." << c.stop;
    if (c.stop <= c.start) {
      EXPECT_EQ(out, sentinelOutputs(in));
    }
  }
}

// At each query, the number of seeds whose bounds are already stored shows where the poll is.
TEST_F(DistanceTest, PollsComeBeforeSeedsAtMultiplesOfThePeriod) {
  std::mt19937 rng(5);
  DistInputs in = randomImage(rng, 16, 16, 2);
  addRandomSeeds(rng, in, 140);
  DistOutputs out = sentinelOutputs(in);
  struct Probe {
    const std::vector<int16_t> *bounds;
    std::vector<int> done;
  } probe{&out.bounds, {}};
  lumo_test_set_query_hook(
      [](void *ctx, uint64_t) -> int32_t {
        auto *p = static_cast<Probe *>(ctx);
        int written = 0;
        for (std::size_t i = 0; i < p->bounds->size(); i += 4) {
          written += (*p->bounds)[i + 3] != kBoundSentinel;
        }
        p->done.push_back(written);
        return 0;
      },
      &probe);
  ASSERT_EQ(run(in, 100, 135, 0, DistanceKernel::best, out), 0);
  lumo_test_set_query_hook(nullptr, nullptr);
  EXPECT_EQ(probe.done, (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33}));
}

TEST_F(DistanceTest, AStopLeavesTheRestOfTheRangeUntouched) {
  std::mt19937 rng(9);
  DistInputs in = randomImage(rng, 40, 30, 5);
  in.invwt = 20000;
  addRandomSeeds(rng, in, 140);
  // The k-th query comes before seed 100 + 3(k - 1); seeds before it are complete.
  for (uint64_t k : {1, 2, 5, 12}) {
    for (DistanceKernel kernel : kKernels) {
      lumo_test_reset();
      lumo_test_refuse_at(k, 1);
      DistOutputs out = sentinelOutputs(in);
      EXPECT_EQ(run(in, 100, 135, -2, kernel, out), 2);
      EXPECT_EQ(lumo_test_query_count(), k);
      EXPECT_EQ(out, model(in, 100, 100 + 3 * static_cast<int32_t>(k - 1), -2))
          << "stop at query " << k << " " << name(kernel);
    }
  }
}

TEST_F(DistanceTest, AdjacentRangesComposeToOneCall) {
  std::mt19937 rng(13);
  DistInputs in = randomImage(rng, 50, 40, 7);
  in.invwt = 30000;
  addRandomSeeds(rng, in, 57);
  DistOutputs whole = sentinelOutputs(in);
  ASSERT_EQ(run(in, 0, 57, 3, DistanceKernel::best, whole), 0);
  for (int32_t split : {1, 9, 30, 56}) {
    DistOutputs parts = sentinelOutputs(in);
    ASSERT_EQ(run(in, 0, split, 3, DistanceKernel::best, parts), 0);
    ASSERT_EQ(run(in, split, 57, 3, DistanceKernel::scalar, parts), 0);
    EXPECT_EQ(parts, whole) << split;
  }
}

// The last seed's window covers the last pixel of the planes and ends exactly at the end of
// distvec, and blockBounds ends with its bounds: with the sanitizer build any access one
// element too far is a heap overflow.
TEST_F(DistanceTest, OutputsAtTheEndOfExactSizeBuffers) {
  std::mt19937 rng(17);
  for (int32_t cols : {1, 5, 8, 9, 15, 16, 17, 24, 31, 40, 57}) {
    for (DistanceKernel kernel : kKernels) {
      const int32_t width = cols + 3, height = 6, rows = 4;
      DistInputs in = randomImage(rng, width, height, 0);
      in.invwt = 12345;
      in.blockWidth = cols + 2;
      in.blockSize = (rows - 1) * in.blockWidth + cols;
      // Window columns width - cols .. width - 1 and rows height - rows .. height - 1: with
      // offset o, a seed at (width - cols + o, height - rows + o) gives exactly that.
      in.offset = std::max(cols, rows);
      in.x = {2.0f, static_cast<float>(width - cols + in.offset)};
      in.y = {1.0f, static_cast<float>(height - rows + in.offset)};
      in.l = {0.0f, 80.0f};
      in.a = {0.0f, -20.0f};
      in.b = {0.0f, 30.0f};
      // Seed 0 would need a larger block; only seed 1 runs.
      DistOutputs out = sentinelOutputs(in);
      ASSERT_EQ(run(in, 1, 2, -1, kernel, out), 0);
      EXPECT_EQ(std::vector<int16_t>(out.bounds.begin() + 4, out.bounds.end()),
                (std::vector<int16_t>{static_cast<int16_t>(width - cols),
                                      static_cast<int16_t>(height - rows),
                                      static_cast<int16_t>(width), static_cast<int16_t>(height)}));
      EXPECT_EQ(out, model(in, 1, 2, -1)) << cols << " " << name(kernel);
    }
  }
}

TEST_F(DistanceTest, ConcurrentCallsMatchSequentialOnes) {
  std::mt19937 rng(19);
  DistInputs in = randomImage(rng, 120, 90, 10);
  in.invwt = 40000;
  addRandomSeeds(rng, in, 80);
  const DistOutputs expected = model(in, 0, in.seeds(), 2);
  constexpr int kThreads = 6;
  std::vector<DistOutputs> outs(kThreads, sentinelOutputs(in));
  std::vector<int32_t> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const DistanceKernel kernel = t % 2 == 0 ? DistanceKernel::best : DistanceKernel::scalar;
      results[t] = run(in, 0, in.seeds(), 2, kernel, outs[t]);
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], 0);
    EXPECT_EQ(outs[t], expected) << "thread " << t;
  }
}

TEST_F(DistanceTest, ExportedKernelMatchesTheModel) {
  std::mt19937 rng(23);
  DistInputs in = randomImage(rng, 64, 64, 9);
  in.invwt = 5000;
  addRandomSeeds(rng, in, 40);
  DistOutputs out = sentinelOutputs(in);
  ASSERT_EQ(
      vuroSLICdistC(0, in.seeds(), -4, in.offset, in.width, in.height, in.blockWidth, in.blockSize,
                    in.invwt, in.x.data(), in.y.data(), in.l.data(), in.a.data(), in.b.data(),
                    in.lp.data(), in.ap.data(), in.bp.data(), out.bounds.data(), out.dist.data()),
      0);
  EXPECT_EQ(out, model(in, 0, in.seeds(), -4));
}

}  // namespace
}  // namespace vuro::test
