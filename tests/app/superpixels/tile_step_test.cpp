// The tile-shaped loop: the distance method is exact under integer shifts of seeds on the
// 1/64 lattice (the fact that makes tiles exact), the Segmenter gives byte-identical labels
// for any tiling and worker count, a tile loop driven by hand through the public API gives
// the Segmenter's labels, subsampled passes take the same samples from a tile's codes as from
// its decoded planes, and the reduce, the layout and the tiles refuse what does not fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "superpixels/lab_planes.h"
#include "superpixels/sample_planes.h"
#include "superpixels/segmenter.h"
#include "superpixels/tile_step.h"
#include "tests/app/superpixels/product.h"
#include "tests/support/platform_fixture.h"

namespace vuro::superpixels {
namespace {

// A photograph-like picture: smooth colour gradients, a few discs of flat colour and noise.
struct Picture {
  int w, h;
  std::vector<uint8_t> rgb;

  RgbView view() const { return {rgb.data(), w, h, 3 * static_cast<std::size_t>(w)}; }
};

Picture textured(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<uint8_t>(3 * static_cast<std::size_t>(w) * h)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t *px = &p.rgb[3 * (static_cast<std::size_t>(y) * w + x)];
      const bool disc = std::hypot(x % 90 - 45, y % 70 - 35) < 22;
      const int noise = static_cast<int>(rng() % 25);
      px[0] = static_cast<uint8_t>(disc ? 200 + noise : (255 * x) / w);
      px[1] = static_cast<uint8_t>(disc ? 40 + noise : (255 * y) / h);
      px[2] = static_cast<uint8_t>(disc ? 90 : 128 + noise);
    }
  }
  return p;
}

class TileStepTest : public vuro::test::PlatformTest {
 protected:
  client::Client client{library()};
};

// Distance blocks of the whole image against those of a sub-rectangle with the seeds shifted
// into its coordinates: same windows (clipped) and same distances, also for seeds left of and
// above the rectangle, whose shifted coordinates are negative.
TEST_F(TileStepTest, TheDistanceMethodIsExactUnderIntegerShiftsOfLatticeSeeds) {
  const int w = 150, h = 130;
  std::mt19937 rng(7);
  std::vector<int16_t> planes[3];
  for (auto &p : planes) {
    p.resize(w * h);
    for (auto &v : p) v = static_cast<int16_t>(static_cast<int>(rng() % 8000) - 4000);
  }
  const int seeds = 60;
  std::vector<float> x(seeds), y(seeds), l(seeds), a(seeds), b(seeds);
  for (int n = 0; n < seeds; ++n) {
    x[n] = static_cast<float>(rng() % (64 * w)) / 64.0f;
    y[n] = static_cast<float>(rng() % (64 * h)) / 64.0f;
    l[n] = static_cast<float>(rng() % 100);
    a[n] = static_cast<float>(rng() % 100) - 50.0f;
    b[n] = static_cast<float>(rng() % 100) - 50.0f;
  }
  struct Rect {
    int x0, y0, w, h;
  };
  for (const int offset : {9, 23, 41}) {
    const int bw = 2 * offset + 1, bs = bw * bw;
    std::vector<int16_t> bounds(4 * seeds);
    std::vector<uint16_t> dist(static_cast<std::size_t>(bs) * seeds);
    const client::DistArgs whole{.seedStart = 0,
                                 .seedStop = seeds,
                                 .shiftFactor = -3,
                                 .offset = offset,
                                 .width = w,
                                 .height = h,
                                 .blockWidth = bw,
                                 .blockSize = bs,
                                 .invwt = 12345,
                                 .x = x,
                                 .y = y,
                                 .l = l,
                                 .a = a,
                                 .b = b,
                                 .lPlane = planes[0],
                                 .aPlane = planes[1],
                                 .bPlane = planes[2],
                                 .bounds = bounds,
                                 .dist = dist};
    client.slicDist(whole);
    for (const Rect r : {Rect{64, 64, 64, 66}, Rect{37, 11, 50, 90}, Rect{128, 0, 22, 130},
                         Rect{0, 64, 150, 64}}) {
      SCOPED_TRACE(::testing::Message()
                   << "offset " << offset << ", rect at " << r.x0 << "," << r.y0);
      std::vector<int16_t> sub[3];
      for (int c = 0; c < 3; ++c) {
        for (int yy = 0; yy < r.h; ++yy) {
          for (int xx = 0; xx < r.w; ++xx) {
            sub[c].push_back(planes[c][(r.y0 + yy) * w + r.x0 + xx]);
          }
        }
      }
      std::vector<float> sx(seeds), sy(seeds);
      for (int n = 0; n < seeds; ++n) {
        sx[n] = x[n] - static_cast<float>(r.x0);
        sy[n] = y[n] - static_cast<float>(r.y0);
      }
      std::vector<int16_t> subBounds(4 * seeds);
      std::vector<uint16_t> subDist(static_cast<std::size_t>(bs) * seeds);
      client::DistArgs shifted = whole;
      shifted.width = r.w;
      shifted.height = r.h;
      shifted.x = sx;
      shifted.y = sy;
      shifted.lPlane = sub[0];
      shifted.aPlane = sub[1];
      shifted.bPlane = sub[2];
      shifted.bounds = subBounds;
      shifted.dist = subDist;
      client.slicDist(shifted);
      int compared = 0;
      for (int n = 0; n < seeds; ++n) {
        const int16_t *g = &bounds[4 * n], *s = &subBounds[4 * n];
        const int cx0 = std::max<int>(g[0], r.x0), cx1 = std::min<int>(g[2], r.x0 + r.w);
        const int cy0 = std::max<int>(g[1], r.y0), cy1 = std::min<int>(g[3], r.y0 + r.h);
        if (cx0 >= cx1 || cy0 >= cy1) {
          EXPECT_TRUE(s[0] >= s[2] || s[1] >= s[3]) << "seed " << n << " reaches the rectangle";
          continue;
        }
        ASSERT_EQ(s[0], cx0 - r.x0) << "seed " << n;
        ASSERT_EQ(s[1], cy0 - r.y0) << "seed " << n;
        ASSERT_EQ(s[2], cx1 - r.x0) << "seed " << n;
        ASSERT_EQ(s[3], cy1 - r.y0) << "seed " << n;
        for (int py = cy0; py < cy1; ++py) {
          for (int px = cx0; px < cx1; ++px) {
            const uint16_t dg = dist[n * bs + (py - g[1]) * bw + (px - g[0])];
            const uint16_t ds = subDist[n * bs + (py - r.y0 - s[1]) * bw + (px - r.x0 - s[0])];
            ASSERT_EQ(ds, dg) << "seed " << n << " at " << px << "," << py;
            ++compared;
          }
        }
      }
      EXPECT_GT(compared, 1000);
    }
  }
}

TEST_F(TileStepTest, LabelsAreByteIdenticalForAnyTilingAndWorkerCount) {
  struct Image {
    int w, h, k;
  };
  for (const Image im : {Image{333, 257, 700}, Image{333, 257, 40}, Image{130, 450, 2000}}) {
    const Picture p = textured(im.w, im.h, static_cast<uint32_t>(im.k));
    Segmenter one(client, {.superpixels = im.k, .workers = 1, .tileSide = 64});
    const Result reference = one.segment(p.view());
    EXPECT_GT(reference.superpixels, im.k / 2);
    for (const int side : {128, 192, 256, 320, 512, 0}) {
      for (const int workers : {1, 3, 8}) {
        Segmenter s(client, {.superpixels = im.k, .workers = workers, .tileSide = side});
        const Result r = s.segment(p.view());
        ASSERT_EQ(r.labels, reference.labels) << im.w << "x" << im.h << " K " << im.k << ", tiles "
                                              << side << ", " << workers << " workers";
      }
    }
  }
}

// The loop as a caller holding the image in pieces would drive it: tiles of unequal sizes,
// each converted from its own pixels, seeds placed from haloed windows, partials reduced in
// an arbitrary order of the tiles.
TEST_F(TileStepTest, AHandDrivenTileLoopGivesTheSegmentersLabels) {
  const Picture p = textured(333, 257, 5);
  const Params params{.superpixels = 300, .iterations = 6};
  const ImageLayout layout = layoutFor(p.w, p.h, params.superpixels, params.compactness);
  const std::vector<int64_t> xs = {0, 64, 192, p.w}, ys = {0, 128, p.h};
  std::vector<TileRect> tiles;
  for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      tiles.push_back(
          {xs[i], ys[j], static_cast<int>(xs[i + 1] - xs[i]), static_cast<int>(ys[j + 1] - ys[j])});
    }
  }
  const auto pixelsOf = [&](const TileRect &r) {
    return RgbView{p.view().pixel(static_cast<int>(r.x0), static_cast<int>(r.y0)), r.width,
                   r.height, p.view().stride};
  };
  std::vector<TilePlanes> planes(tiles.size());
  Seeds seeds;
  seeds.resize(static_cast<std::size_t>(layout.seeds()));
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    convertTile(client, pixelsOf(tiles[t]), tiles[t], planes[t]);
    const TileRect &r = tiles[t];
    const int64_t x0 = std::max<int64_t>(r.x0 - kSeedReach, 0);
    const int64_t y0 = std::max<int64_t>(r.y0 - kSeedReach, 0);
    const TileRect halo{
        x0, y0, static_cast<int>(std::min<int64_t>(r.x0 + r.width + kSeedReach, p.w) - x0),
        static_cast<int>(std::min<int64_t>(r.y0 + r.height + kSeedReach, p.h) - y0)};
    TilePlanes haloPlanes;
    convertTile(client, pixelsOf(halo), halo, haloPlanes);
    placeSeeds(
        layout,
        {halo, static_cast<std::size_t>(halo.width), haloPlanes.l, haloPlanes.a, haloPlanes.b}, r,
        seeds);
  }
  std::vector<int32_t> labels(static_cast<std::size_t>(p.w) * p.h);
  std::vector<std::vector<int32_t>> tileLabels(tiles.size());
  std::vector<BlockPartials> partials(tiles.size());
  TileStep step(client, layout);
  for (int it = 0; it < params.iterations; ++it) {
    // As the Segmenter runs them: subsampled passes, then a full one without statistics.
    const bool last = it + 1 == params.iterations;
    const Pass pass{.subsample = last ? 1 : passSubsample(layout, params.subsample),
                    .iteration = it,
                    .statistics = !last};
    for (std::size_t t = 0; t < tiles.size(); ++t) {
      tileLabels[t].resize(static_cast<std::size_t>(tiles[t].width) * tiles[t].height);
      step.run(planes[t].view(), seeds, tileLabels[t], partials[t], {}, true, pass);
    }
    if (last) break;
    std::vector<const BlockPartials *> parts;
    for (auto it2 = partials.rbegin(); it2 != partials.rend(); ++it2) parts.push_back(&*it2);
    moveSeeds(layout, parts, seeds);
  }
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const TileRect &r = tiles[t];
    for (int y = 0; y < r.height; ++y) {
      std::copy_n(tileLabels[t].begin() + static_cast<std::ptrdiff_t>(y) * r.width, r.width,
                  labels.begin() + (r.y0 + y) * p.w + r.x0);
    }
  }
  Connectivity connectivity;
  std::vector<Centre> centres;
  const int minSize = static_cast<int>(std::lround(
      params.minSizeFraction * static_cast<double>(labels.size()) / params.superpixels));
  const int count = connectivity.enforce(labels, p.w, p.h, minSize, centres);

  Params whole = params;
  whole.workers = 4;
  Segmenter segmenter(client, whole);
  const Result r = segmenter.segment(p.view());
  EXPECT_EQ(count, r.superpixels);
  EXPECT_EQ(labels, r.labels);
}

// Records for the reduce: block (bx, by) of a layout, one seed.
BlockPartials partialsOf(const ImageLayout &layout, std::vector<int64_t> blocks,
                         std::vector<int32_t> seeds, std::vector<StatRecord> records) {
  BlockPartials p;
  p.blocks = std::move(blocks);
  p.first = {0};
  for (std::size_t i = 0; i < p.blocks.size(); ++i) p.first.push_back(static_cast<int64_t>(i + 1));
  p.seeds = std::move(seeds);
  p.records = std::move(records);
  (void)layout;
  return p;
}

TEST_F(TileStepTest, TheReduceMovesSeedsToTheirLatticeCentreInAnyOrderAndRefusesBadPartials) {
  const ImageLayout layout = layoutFor(200, 100, 8, 10);
  ASSERT_EQ(layout.blocksX, 4);
  Seeds seeds;
  seeds.resize(static_cast<std::size_t>(layout.seeds()));
  seeds.x[3] = 7;
  seeds.l[3] = 33;
  // Seed 0: 3 pixels at columns 0..2 of block 0 and one at column 5 of block 1 (image column
  // 69); rows 1, 1, 1 and 70 - 64 = 6 of block 5. Seed 1: columns summing to 1 over 3 pixels.
  const BlockPartials first =
      partialsOf(layout, {0, 1}, {0, 0}, {{3, 30, 3, -3, 3, 3}, {1, 10, 1, -1, 5, 6}});
  const BlockPartials second = partialsOf(layout, {4}, {1}, {{3, 60, 0, 0, 1, 0}});
  // Seed 2 over blocks 3, 6 and 7 with sums whose floating-point total would depend on the
  // order of addition; the reduce's totals do not.
  const BlockPartials third =
      partialsOf(layout, {7, 3}, {2, 2}, {{1, -4.0e6f, 0, 0, 0, 0}, {1, 4.0e6f, 0.1f, 0, 0, 0}});
  const BlockPartials fourth = partialsOf(layout, {6}, {2}, {{1, 0.3f, 1e-7f, 0, 0, 0}});
  const BlockPartials *parts[] = {&second, &third, &fourth, &first};
  moveSeeds(layout, parts, seeds);
  EXPECT_NEAR(seeds.l[2], 0.1, 1e-6);
  for (const std::vector<const BlockPartials *> &order :
       {std::vector{&fourth, &first, &third, &second},
        std::vector{&third, &second, &fourth, &first},
        std::vector{&first, &fourth, &second, &third}}) {
    Seeds again;
    again.resize(seeds.size());
    again.x[3] = 7;
    again.l[3] = 33;
    moveSeeds(layout, order, again);
    EXPECT_EQ(again.x, seeds.x);
    EXPECT_EQ(again.y, seeds.y);
    EXPECT_EQ(again.l, seeds.l);
    EXPECT_EQ(again.a, seeds.a);
  }
  EXPECT_EQ(seeds.x[0], (3.0 + 69) / 4);
  EXPECT_EQ(seeds.y[0], (3.0 + 6) / 4);
  EXPECT_EQ(seeds.l[0], 10.f);
  EXPECT_EQ(seeds.a[0], 1.f);
  EXPECT_EQ(seeds.x[1], 21.0 / 64);  // 1/3 rounded down to 1/64
  EXPECT_EQ(seeds.y[1], 64.0);       // block 4 starts at row 64
  EXPECT_EQ(seeds.x[3], 7);          // no pixels: stays
  EXPECT_EQ(seeds.l[3], 33.f);

  ASSERT_EQ(seeds.size(), 8u);
  // Seed ranges finished apart, in any order, give the same seeds and the same mean move,
  // and leave their totals zeroed for the next iteration.
  for (const std::vector<std::size_t> &cuts :
       {std::vector<std::size_t>{0, 8}, std::vector<std::size_t>{0, 1, 3, 8},
        std::vector<std::size_t>{0, 2, 2, 5, 8}}) {
    Seeds whole, pieces;
    for (Seeds *s : {&whole, &pieces}) {
      s->resize(seeds.size());
      s->x[3] = 7;
      s->l[3] = 33;
    }
    SeedReduce reduce;
    reduce.begin(layout);
    for (const BlockPartials *part : parts) reduce.add(*part, false);
    const double mean = reduce.finish(whole);
    SeedReduce::Moves moves;
    for (std::size_t i = cuts.size() - 1; i > 0; --i) {
      reduce.finishRange(pieces, cuts[i - 1], cuts[i], moves);
    }
    EXPECT_EQ(pieces.x, whole.x);
    EXPECT_EQ(pieces.y, whole.y);
    EXPECT_EQ(pieces.l, whole.l);
    EXPECT_EQ(pieces.a, whole.a);
    EXPECT_EQ(pieces.b, whole.b);
    ASSERT_GT(moves.counted, 0u);
    EXPECT_EQ(moves.sum / static_cast<double>(moves.counted), mean);
    SeedReduce::Moves again;
    reduce.finishRange(pieces, 0, pieces.size(), again);
    EXPECT_EQ(again.counted, 0u);
    EXPECT_EQ(pieces.x, whole.x);
    EXPECT_THROW(reduce.finishRange(pieces, 3, 9, again), std::invalid_argument);
    EXPECT_THROW(reduce.finishRange(pieces, 4, 3, again), std::invalid_argument);
  }

  const BlockPartials outside = partialsOf(layout, {8}, {0}, {{1, 0, 0, 0, 0, 0}});
  const BlockPartials badSeed = partialsOf(layout, {2}, {99}, {{1, 0, 0, 0, 0, 0}});
  BlockPartials ragged = first;
  ragged.first.back() = 1;
  for (const std::vector<const BlockPartials *> &bad :
       {std::vector{&first, &first}, std::vector{&outside}, std::vector{&badSeed},
        std::vector<const BlockPartials *>{&ragged}}) {
    EXPECT_THROW(moveSeeds(layout, bad, seeds), std::invalid_argument);
  }
}

TEST_F(TileStepTest, TooFewSuperpixelsNameTheLeastCountThatWorks) {
  struct Case {
    int64_t w, h;
    int k;
  };
  for (const Case c :
       {Case{32767, 1, 1}, Case{1, 40000, 3}, Case{100000, 80000, 10}, Case{30000, 30000, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " K " << c.k);
    try {
      layoutFor(c.w, c.h, c.k, 10);
      FAIL() << "accepted";
    } catch (const std::invalid_argument &e) {
      const std::string m = e.what();
      const auto at = m.find("at least ");
      ASSERT_NE(at, std::string::npos) << m;
      const int least = std::stoi(m.substr(at + 9));
      EXPECT_NO_THROW(layoutFor(c.w, c.h, least, 10)) << m;
      for (int k = c.k; k < least; ++k) {
        ASSERT_THROW(layoutFor(c.w, c.h, k, 10), std::invalid_argument) << k << ", " << m;
      }
    }
  }
  // Sides far above 16 bits are fine once the windows fit.
  EXPECT_NO_THROW(layoutFor(8000, 5000, 1, 10));
  EXPECT_NO_THROW(layoutFor(100000, 40, 20, 10));
  EXPECT_THROW(layoutFor(10, 10, 101, 10), std::invalid_argument);
}

TEST_F(TileStepTest, TilesMustBeWholeBlocksAndSeedsOnTheLattice) {
  const ImageLayout layout = layoutFor(300, 200, 50, 10);
  for (const TileRect ok :
       {TileRect{0, 0, 300, 200}, TileRect{64, 128, 236, 72}, TileRect{256, 0, 44, 64}}) {
    EXPECT_NO_THROW(checkTile(layout, ok));
  }
  for (const TileRect bad :
       {TileRect{32, 0, 64, 64}, TileRect{0, 0, 100, 64}, TileRect{0, 0, 320, 64},
        TileRect{0, 192, 64, 64}, TileRect{0, 0, 0, 64}}) {
    EXPECT_THROW(checkTile(layout, bad), std::invalid_argument)
        << bad.x0 << "," << bad.y0 << " " << bad.width << "x" << bad.height;
  }
  const Picture p = textured(64, 64, 1);
  const ImageLayout small = layoutFor(64, 64, 4, 10);
  TilePlanes planes;
  convertTile(client, p.view(), {0, 0, 64, 64}, planes);
  Seeds seeds;
  seeds.resize(4);
  for (std::size_t n = 0; n < 4; ++n) seeds.x[n] = seeds.y[n] = 10;
  std::vector<int32_t> labels(64 * 64);
  BlockPartials partials;
  TileStep step(client, small);
  EXPECT_NO_THROW(step.run(planes.view(), seeds, labels, partials));
  // Off the lattice, or not finite: refused in a full pass and in a subsampled one.
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {10.3, std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
    for (double *v : {&seeds.x[2], &seeds.y[2]}) {
      for (const int s : {1, 2}) {
        *v = bad;
        EXPECT_THROW(step.run(planes.view(), seeds, labels, partials, {}, true, {.subsample = s}),
                     std::invalid_argument)
            << bad << (v == &seeds.x[2] ? " in x" : " in y") << ", subsample " << s;
        *v = 10;
      }
    }
  }
  seeds.resize(3);
  EXPECT_THROW(step.run(planes.view(), seeds, labels, partials), std::invalid_argument);
}

}  // namespace
}  // namespace vuro::superpixels

namespace vuro::superpixels {
namespace {

// The early stop: with a threshold no iteration can miss, the loop ends after the first
// iteration and one more that labels the pixels; the labels are still whole and the same for
// any tiling and worker count; without one, every iteration runs.
TEST_F(TileStepTest, TheEarlyStopEndsTheLoopOnceTheSeedsSettle) {
  const Picture p = textured(333, 257, 9);
  Segmenter all(client, {.superpixels = 300, .iterations = 7, .workers = 2});
  EXPECT_EQ(all.segment(p.view()).iterations, 7);
  Result reference;
  for (const Params &params :
       {Params{.superpixels = 300, .iterations = 7, .settled = 1e9, .workers = 1, .tileSide = 64},
        Params{
            .superpixels = 300, .iterations = 7, .settled = 1e9, .workers = 5, .tileSide = 192}}) {
    Segmenter s(client, params);
    const Result r = s.segment(p.view());
    EXPECT_EQ(r.iterations, 2);
    EXPECT_GT(r.superpixels, 150);
    if (reference.labels.empty()) {
      reference = r;
    } else {
      EXPECT_EQ(r.labels, reference.labels);
    }
  }
  EXPECT_THROW(validate({.settled = -1}), std::invalid_argument);
}

}  // namespace
}  // namespace vuro::superpixels

namespace vuro::superpixels {
namespace {

// Subsampled passes: the phases visit every lattice in s^2 iterations; a pass counts each
// pixel of its lattice once, in the block that holds it, with image coordinates; and the
// labels stay the same for any tiling and worker count, with a mask and with SLIC-zero too.
TEST_F(TileStepTest, DenseGridsSubsampleLessSoThatNoSeedIsLeftWithoutSamples) {
  struct Case {
    int superpixels, requested, expected;
  };
  // 400 x 300: offsets 2 (K 30000), 5 (K 5000), 8 (K 2000), 18 (K 400) and 35 (K 100).
  for (const Case c : {Case{30000, 2, 1}, Case{5000, 2, 1}, Case{2000, 2, 2}, Case{2000, 4, 2},
                       Case{400, 8, 4}, Case{100, 8, 8}, Case{100, 1, 1}}) {
    EXPECT_EQ(passSubsample(layoutFor(400, 300, c.superpixels, 10.0), c.requested), c.expected)
        << "K " << c.superpixels << ", subsample " << c.requested;
  }
  // Sampling every other pixel of a grid two pixels apart let some superpixels take thousands
  // of pixels; such a grid now runs every pass in full.
  const Picture p = textured(400, 300, 3);
  Result full, asked;
  Segmenter(client, {.superpixels = 30000, .subsample = 1}).segment(p.view(), full);
  Segmenter(client, {.superpixels = 30000, .subsample = 2}).segment(p.view(), asked);
  EXPECT_EQ(asked.labels, full.labels);
}

TEST_F(TileStepTest, SubsampledPassesCountTheirLatticeAndKeepLabelsIndependentOfTiling) {
  for (const int s : {2, 4, 8}) {
    std::vector<int> seen(static_cast<std::size_t>(s * s), 0);
    for (int it = 0; it < s * s; ++it) {
      const SamplePhase p = samplePhase(s, it);
      ASSERT_TRUE(p.x >= 0 && p.x < s && p.y >= 0 && p.y < s);
      ++seen[static_cast<std::size_t>(p.y * s + p.x)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), s * s) << s;
  }
  EXPECT_EQ(samplePhase(1, 5).x, 0);

  const Picture p = textured(333, 257, 11);
  const ImageLayout layout = layoutFor(p.w, p.h, 500, 10.0);
  const TileRect whole{0, 0, p.w, p.h};
  TilePlanes planes;
  convertTile(client, p.view(), whole, planes);
  Seeds seeds;
  seeds.resize(static_cast<std::size_t>(layout.seeds()));
  placeSeeds(layout, {whole, static_cast<std::size_t>(p.w), planes.l, planes.a, planes.b}, whole,
             seeds);
  TileStep step(client, layout);
  std::vector<int32_t> labels(static_cast<std::size_t>(p.w) * p.h);
  for (const int s : {2, 4}) {
    for (const int it : {0, 1, 2, 3}) {
      BlockPartials partials;
      step.run(planes.view(), seeds, labels, partials, {}, false,
               {.subsample = s, .iteration = it});
      const SamplePhase ph = samplePhase(s, it);
      const int64_t columns = (p.w - ph.x + s - 1) / s, rows = (p.h - ph.y + s - 1) / s;
      int64_t count = 0;
      for (std::size_t i = 0; i < partials.blocks.size(); ++i) {
        const int64_t bx = partials.blocks[i] % layout.blocksX,
                      by = partials.blocks[i] / layout.blocksX;
        for (auto r = partials.first[i]; r < partials.first[i + 1]; ++r) {
          const StatRecord &rec = partials.records[static_cast<std::size_t>(r)];
          count += rec.count;
          // Every sample of the lattice: the coordinate sums' residues are the phase's.
          EXPECT_EQ(((rec.sumX - ph.x * rec.count) % s + s) % s, 0);
          EXPECT_EQ(((rec.sumY - ph.y * rec.count) % s + s) % s, 0);
          EXPECT_LT(rec.sumX,
                    int64_t{rec.count} * std::min<int64_t>(kBlockSide, p.w - bx * kBlockSide));
          EXPECT_LT(rec.sumY,
                    int64_t{rec.count} * std::min<int64_t>(kBlockSide, p.h - by * kBlockSide));
        }
      }
      EXPECT_EQ(count, columns * rows) << "subsample " << s << ", iteration " << it;
      BlockPartials none;
      step.run(planes.view(), seeds, labels, none, {}, false,
               {.subsample = s, .iteration = it, .statistics = false});
      EXPECT_TRUE(none.blocks.empty() && none.records.empty());
    }
  }
  EXPECT_THROW(step.run(planes.view(), seeds, labels, *std::make_unique<BlockPartials>(), {}, true,
                        {.subsample = 3}),
               std::invalid_argument);

  std::vector<uint8_t> mask(static_cast<std::size_t>(p.w) * p.h);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x)
      mask[static_cast<std::size_t>(y) * p.w + x] = (x + 2 * y) % 301 < 240;
  }
  for (const int s : {1, 2, 4}) {
    for (const bool zero : {false, true}) {
      for (const bool masked : {false, true}) {
        Result reference;
        // Tiles of 320 are coded and more than a cell: their subsampled passes decode their
        // samples from the codes; the others take them from centred planes.
        for (const auto &[side, workers] :
             {std::pair{64, 1}, std::pair{192, 3}, std::pair{0, 8}, std::pair{320, 2}}) {
          Segmenter seg(client, {.superpixels = 400,
                                 .subsample = s,
                                 .workers = workers,
                                 .tileSide = side,
                                 .slicZero = zero});
          Result r;
          seg.segment(p.view(), r,
                      masked ? std::span<const uint8_t>(mask) : std::span<const uint8_t>{});
          if (reference.labels.empty()) {
            reference = r;
            EXPECT_GT(r.superpixels, 200);
          } else {
            ASSERT_EQ(r.labels, reference.labels)
                << "subsample " << s << (zero ? ", zero" : "") << (masked ? ", mask" : "")
                << ", tiles " << side << ", " << workers << " workers";
          }
        }
      }
    }
  }
  EXPECT_THROW(validate({.subsample = 3}), std::invalid_argument);
  EXPECT_THROW(validate({.subsample = 16}), std::invalid_argument);
  EXPECT_THROW(validate({.subsample = 0}), std::invalid_argument);
}

// The samples a subsampled pass decodes straight from a tile's codes are those it takes from
// the tile decoded first, bit for bit (16-bit values and the statistics' colours): random
// codes over the whole 16-bit range (saturated centred values included), tiles of odd sizes
// and of several cells, rows of samples of every length modulo the vector width, every step
// and phase. The decoded tile itself holds the centred values of the codes' floats.
TEST(SampleCodesTest, SamplesDecodedFromCodesAreThoseOfTheDecodedTile) {
  std::mt19937 rng(23);
  std::vector<std::pair<int, int>> sizes = {{1, 1},  {2, 3},    {15, 17},  {33, 8},
                                            {47, 9}, {256, 16}, {257, 24}, {300, 260}};
  for (int i = 0; i < 8; ++i) {
    sizes.emplace_back(1 + static_cast<int>(rng() % 600), 1 + static_cast<int>(rng() % 40));
  }
  using Planes16 = std::array<std::vector<int16_t>, 3>;
  struct Samples {
    Planes16 q;
    std::array<std::vector<float>, 3> colour;
  };
  const auto bits = [](const std::vector<float> &v) {
    std::vector<uint32_t> b(v.size());
    std::transform(v.begin(), v.end(), b.begin(),
                   [](float f) { return std::bit_cast<uint32_t>(f); });
    return b;
  };
  for (const auto &[w, h] : sizes) {
    const TileRect rect{0, 0, w, h};
    const auto n = static_cast<std::size_t>(w) * h;
    Planes16 code, tile;
    for (auto &c : code) {
      c.resize(n);
      for (int16_t &v : c) v = static_cast<int16_t>(rng());
    }
    for (auto &t : tile) t.resize(n);
    decodeTile(rect, code[0].data(), code[1].data(), code[2].data(), nullptr, nullptr, nullptr,
               tile[0].data(), tile[1].data(), tile[2].data());
    // Cells are stored one after the other, each row-major at its width.
    std::vector<std::size_t> cellStart;
    for (int i = 0, at = 0; i < cellCount(rect); ++i) {
      const TileRect c = cell(rect, i);
      cellStart.push_back(static_cast<std::size_t>(at));
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x, ++at) {
          const std::size_t p = static_cast<std::size_t>(c.y0 + y) * w + c.x0 + x;
          const float v[3] = {decodeL(code[0][p]), decodeA(code[1][p]), decodeB(code[2][p])};
          const float centres[3] = {kCentreL, kCentreA, kCentreB};
          for (int k = 0; k < 3; ++k) {
            int16_t want = 0;
            centreRow(&v[k], centres[k], 1, &want);
            ASSERT_EQ(tile[k][static_cast<std::size_t>(at)], want)
                << w << "x" << h << ", pixel " << p << ", plane " << k;
          }
        }
      }
    }
    for (const int s : {2, 4, 8}) {
      for (int phase = 0; phase < s * s; ++phase) {
        const int px = phase % s, py = phase / s;
        for (int i = 0; i < cellCount(rect); ++i) {
          const TileRect c = cell(rect, i);
          const auto count = [&](int extent, int first) {
            return extent > first ? (extent - first + s - 1) / s : 0;
          };
          const int sw = count(c.width, px), sh = count(c.height, py);
          if (sw == 0 || sh == 0) continue;
          const auto sample = [&](SampleCopy copy) {
            const auto m = static_cast<std::size_t>(sw) * sh;
            Samples out;
            for (auto &q : out.q) q.resize(m);
            for (auto &f : out.colour) f.resize(m);
            copy.step = s;
            copy.width = sw;
            copy.height = sh;
            copy.outL16 = out.q[0].data();
            copy.outA16 = out.q[1].data();
            copy.outB16 = out.q[2].data();
            copy.outL = out.colour[0].data();
            copy.outA = out.colour[1].data();
            copy.outB = out.colour[2].data();
            copySamples(copy);
            return out;
          };
          const std::size_t inTile =
              cellStart[static_cast<std::size_t>(i)] + static_cast<std::size_t>(py) * c.width + px;
          const std::size_t inCodes = static_cast<std::size_t>(c.y0 + py) * w + c.x0 + px;
          const Samples want = sample({.l16 = tile[0].data() + inTile,
                                       .a16 = tile[1].data() + inTile,
                                       .b16 = tile[2].data() + inTile,
                                       .stride = static_cast<std::size_t>(s) * c.width});
          const Samples got = sample({.codeL = code[0].data() + inCodes,
                                      .codeA = code[1].data() + inCodes,
                                      .codeB = code[2].data() + inCodes,
                                      .stride = static_cast<std::size_t>(s) * w});
          for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(got.q[k], want.q[k]) << w << "x" << h << ", step " << s << ", phase " << px
                                           << "," << py << ", cell " << i << ", plane " << k;
            ASSERT_EQ(bits(got.colour[k]), bits(want.colour[k]))
                << w << "x" << h << ", step " << s << ", phase " << px << "," << py << ", cell "
                << i << ", plane " << k;
          }
        }
      }
    }
  }
}

// A tile's codes in place of its planes give every subsampled pass the same partials, bit for
// bit, with and without SLIC-zero's colour ranges; a pass over every pixel needs the planes.
TEST_F(TileStepTest, SubsampledPassesReadCodesAsTheyReadTheDecodedPlanes) {
  const Picture p = textured(333, 257, 17);
  const ImageLayout layout = layoutFor(p.w, p.h, 300, 10.0);
  const TileRect whole{0, 0, p.w, p.h};
  TilePlanes planes;
  convertTile(client, p.view(), whole, planes);
  const auto n = static_cast<std::size_t>(p.w) * p.h;
  std::vector<int16_t> cl(n), ca(n), cb(n);
  ASSERT_TRUE(encodeRow(planes.l.data(), planes.a.data(), planes.b.data(), n, cl.data(), ca.data(),
                        cb.data()));
  Seeds seeds;
  seeds.resize(static_cast<std::size_t>(layout.seeds()));
  placeSeeds(layout, {whole, static_cast<std::size_t>(p.w), planes.l, planes.a, planes.b}, whole,
             seeds);
  const TileView codes{.rect = whole,
                       .stride = static_cast<std::size_t>(p.w),
                       .codeL = cl,
                       .codeA = ca,
                       .codeB = cb};
  const std::vector<float> ranges(seeds.size(), 12.0f);
  const auto bytes = [](const std::vector<StatRecord> &r) {
    std::vector<uint8_t> b(r.size() * sizeof(StatRecord));
    if (!r.empty()) std::memcpy(b.data(), r.data(), b.size());
    return b;
  };
  TileStep step(client, layout);
  std::vector<int32_t> labels(n);
  for (const bool zero : {false, true}) {
    const std::span<const float> range =
        zero ? std::span<const float>(ranges) : std::span<const float>{};
    for (const int s : {2, 4, 8}) {
      for (int it = 0; it < s * s; ++it) {
        BlockPartials fromPlanes, fromCodes;
        step.run(planes.view(), seeds, labels, fromPlanes, range, false,
                 {.subsample = s, .iteration = it});
        step.run(codes, seeds, labels, fromCodes, range, false, {.subsample = s, .iteration = it});
        ASSERT_FALSE(fromPlanes.records.empty());
        EXPECT_EQ(fromCodes.blocks, fromPlanes.blocks);
        EXPECT_EQ(fromCodes.first, fromPlanes.first);
        EXPECT_EQ(fromCodes.seeds, fromPlanes.seeds);
        EXPECT_EQ(bytes(fromCodes.records), bytes(fromPlanes.records))
            << "subsample " << s << ", iteration " << it << (zero ? ", zero" : "");
        EXPECT_EQ(fromCodes.colourRange, fromPlanes.colourRange);
      }
    }
  }
  BlockPartials partials;
  EXPECT_THROW(step.run(codes, seeds, labels, partials), std::invalid_argument);
}

}  // namespace
}  // namespace vuro::superpixels
