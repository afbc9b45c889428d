// The SLIC loop end to end against the library, every call through guard pages: on
// synthetic images with known regions, superpixels stay inside strong colour edges, every
// label is used and connected, and the labels are the same from run to run, for any number
// of workers and any split of the seed range.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "superpixels/lab_image.h"
#include "superpixels/lab_planes.h"
#include "superpixels/segmenter.h"
#include "tests/app/superpixels/label_checks.h"
#include "tests/app/superpixels/product.h"
#include "tests/support/platform_fixture.h"

namespace vuro::superpixels {
namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> rgb;
  std::vector<int> region;  // the known region of each pixel, -1 where there is none

  RgbView view() const { return {rgb.data(), w, h, 3 * static_cast<std::size_t>(w)}; }
};

Picture patches() {
  const uint8_t colours[6][3] = {{230, 30, 30},  {30, 200, 40}, {40, 40, 220},
                                 {240, 240, 40}, {20, 20, 20},  {240, 240, 240}};
  Picture p{96, 64, {}, {}};
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const int r = (y / 32) * 3 + x / 32;
      p.rgb.insert(p.rgb.end(), colours[r], colours[r] + 3);
      p.region.push_back(r);
    }
  }
  return p;
}

Picture checkerboard() {
  Picture p{96, 96, {}, {}};
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const uint8_t v = ((x / 12 + y / 12) % 2) ? 250 : 5;
      p.rgb.insert(p.rgb.end(), {v, v, v});
      p.region.push_back((y / 12) * 8 + x / 12);
    }
  }
  return p;
}

Picture gradient() {
  Picture p{120, 80, {}, {}};
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const auto t = static_cast<uint8_t>(255 * x / (p.w - 1));
      p.rgb.insert(p.rgb.end(),
                   {t, static_cast<uint8_t>(80 + y / 2), static_cast<uint8_t>(255 - t)});
      p.region.push_back(-1);
    }
  }
  return p;
}

class SegmenterTest : public vuro::test::PlatformTest {
 protected:
  client::Client client{library(), client::BufferMode::GuardPages};

  Result run(const Picture &p, Params params) {
    Segmenter s(client, params);
    return s.segment(p.view());
  }
};

// Every superpixel lies inside one known region.
::testing::AssertionResult staysInsideRegions(const Picture &p, const Result &r) {
  std::vector<int> regionOf(static_cast<std::size_t>(r.superpixels), -2);
  for (std::size_t i = 0; i < r.labels.size(); ++i) {
    int &known = regionOf[static_cast<std::size_t>(r.labels[i])];
    if (known == -2) known = p.region[i];
    if (known != p.region[i]) {
      return ::testing::AssertionFailure()
             << "superpixel " << r.labels[i] << " crosses from region " << known << " into "
             << p.region[i] << " at pixel " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(SegmenterTest, SuperpixelsDoNotCrossStrongColourEdges) {
  struct Case {
    const char *name;
    Picture picture;
    int k;
  };
  for (const Case &c : {Case{"patches", patches(), 24}, Case{"checkerboard", checkerboard(), 64},
                        Case{"patches, few seeds", patches(), 6}}) {
    const Result r = run(c.picture, {.superpixels = c.k});
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::eachLabelOneRegion(r.labels, r.width, r.height, r.superpixels));
    EXPECT_TRUE(staysInsideRegions(c.picture, r));
    std::set<int> regions(c.picture.region.begin(), c.picture.region.end());
    EXPECT_GE(r.superpixels, static_cast<int>(regions.size()));
    EXPECT_LE(r.superpixels, 2 * c.k);
  }
}

TEST_F(SegmenterTest, AGradientGivesCompactSuperpixelsOfAboutTheAskedNumber) {
  const Picture p = gradient();
  const int k = 40;
  const Result r = run(p, {.superpixels = k});
  EXPECT_TRUE(test::eachLabelOneRegion(r.labels, r.width, r.height, r.superpixels));
  EXPECT_GE(r.superpixels, k / 2);
  EXPECT_LE(r.superpixels, 3 * k / 2);
  const double perSeed = static_cast<double>(p.w * p.h) / k;
  std::vector<int> sizes(static_cast<std::size_t>(r.superpixels));
  for (const int32_t label : r.labels) ++sizes[static_cast<std::size_t>(label)];
  for (const int size : sizes) EXPECT_LT(size, 4 * perSeed);
}

TEST_F(SegmenterTest, LabelsDoNotDependOnWorkersOrOnTheTiles) {
  struct Split {
    int workers, tileSide;
  };
  for (const Picture &p : {patches(), checkerboard(), gradient()}) {
    const Result reference = run(p, {.superpixels = 30, .workers = 1, .tileSide = 64});
    for (const Split s : {Split{1, 0}, Split{2, 64}, Split{3, 128}, Split{4, 192}, Split{6, 0}}) {
      const Result r = run(p, {.superpixels = 30, .workers = s.workers, .tileSide = s.tileSide});
      EXPECT_EQ(r.labels, reference.labels) << s.workers << " workers, tiles " << s.tileSide;
      EXPECT_EQ(r.superpixels, reference.superpixels);
    }
  }
}

// A picture is kept as the 16-bit codes of its Lab values and decoded tile by tile; Lab
// planes given by the caller are kept as floats. Both must segment alike, also when one
// Segmenter takes turns with them.
TEST_F(SegmenterTest, APicturesLabPlanesGiveThePicturesLabels) {
  Picture noise{300, 200, {}, {}};
  std::mt19937 rng(5);
  for (int i = 0; i < 3 * noise.w * noise.h; ++i) noise.rgb.push_back(static_cast<uint8_t>(rng()));
  for (const Picture &p : {patches(), gradient(), noise}) {
    const LabImage lab = toLab(client, p.view());
    for (const int workers : {1, 3}) {
      Segmenter s(client, {.superpixels = 40, .workers = workers, .tileSide = 64});
      Result fromLab, fromRgb;
      s.segment(lab, fromLab);
      s.segment(p.view(), fromRgb);
      EXPECT_EQ(fromRgb.labels, fromLab.labels) << p.w << "x" << p.h << ", " << workers;
      s.segment(lab, fromLab);
      EXPECT_EQ(fromRgb.labels, fromLab.labels) << p.w << "x" << p.h << ", " << workers;
    }
  }
}

// Codes hold every colour's conversion exactly: the floats and centred planes decoded from
// them (together, or the centred planes alone) are those of the floats themselves, bit for
// bit, in runs of every length modulo the vector width.
TEST_F(SegmenterTest, CodesHoldTheConversionOfEveryColourExactly) {
  constexpr int kWidth = 4096, kRows = 256;  // a sixteenth of all colours per call
  constexpr std::size_t n = std::size_t{kWidth} * kRows;
  std::vector<uint8_t> rgb(3 * n);
  std::vector<int16_t> cl(n), ca(n), cb(n), l16(n), a16(n), b16(n), want16(n);
  std::vector<float> l(n), a(n), b(n);
  for (uint32_t part = 0; part < 16; ++part) {
    for (std::size_t i = 0; i < n; ++i) {
      const uint32_t c = (part << 20) | static_cast<uint32_t>(i);
      rgb[3 * i] = static_cast<uint8_t>(c >> 16);
      rgb[3 * i + 1] = static_cast<uint8_t>(c >> 8);
      rgb[3 * i + 2] = static_cast<uint8_t>(c);
    }
    const LabImage lab = toLab(client, {rgb.data(), kWidth, kRows, 3 * std::size_t{kWidth}});
    std::size_t at = 0;
    for (std::size_t run = 1; at < n; at += run, run = run % 37 + 1) {
      const std::size_t m = std::min(run, n - at);
      ASSERT_TRUE(encodeRow(&lab.l[at], &lab.a[at], &lab.b[at], m, &cl[at], &ca[at], &cb[at]))
          << "colours from " << ((part << 20) | at);
      decodeRow(&cl[at], &ca[at], &cb[at], m, &l[at], &a[at], &b[at], &l16[at], &a16[at], &b16[at]);
    }
    const auto same = [](const std::vector<float> &x, const std::vector<float> &y) {
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::bit_cast<uint32_t>(x[i]) != std::bit_cast<uint32_t>(y[i])) return false;
      }
      return true;
    };
    EXPECT_TRUE(same(l, lab.l) && same(a, lab.a) && same(b, lab.b)) << "part " << part;
    std::vector<int16_t> onlyL16(n), onlyA16(n), onlyB16(n);
    for (std::size_t i = 0, run = 5; i < n; i += run, run = run % 41 + 1) {
      const std::size_t m = std::min(run, n - i);
      centreCodes(&cl[i], &ca[i], &cb[i], m, &onlyL16[i], &onlyA16[i], &onlyB16[i]);
    }
    for (const auto &[plane, centre, got, only] : {std::tuple(&lab.l, kCentreL, &l16, &onlyL16),
                                                   std::tuple(&lab.a, kCentreA, &a16, &onlyA16),
                                                   std::tuple(&lab.b, kCentreB, &b16, &onlyB16)}) {
      centreRow(plane->data(), centre, n, want16.data());
      EXPECT_EQ(*got, want16) << "part " << part << ", centre " << centre;
      EXPECT_EQ(*only, want16) << "part " << part << ", centre " << centre;
    }
  }
}

// A value off the lattice is found wherever it lies in a run (vector body or tail).
TEST(LabCodesTest, ValuesOffTheLatticeAreRefused) {
  struct Case {
    float l, a, b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case onLattice{decodeL(1234), decodeA(-567), decodeB(89)};
  for (const Case bad :
       {Case{50.0001f, onLattice.a, onLattice.b}, Case{onLattice.l, 0.001f, onLattice.b},
        Case{onLattice.l, onLattice.a, -3.0e-7f}, Case{nan, onLattice.a, onLattice.b},
        Case{onLattice.l, 1.0e6f, onLattice.b}, Case{onLattice.l, onLattice.a, -1.0e9f}}) {
    for (const std::size_t where : {std::size_t{3}, std::size_t{18}}) {
      std::vector<float> l(20, onLattice.l), a(20, onLattice.a), b(20, onLattice.b);
      std::vector<int16_t> cl(20), ca(20), cb(20);
      ASSERT_TRUE(encodeRow(l.data(), a.data(), b.data(), 20, cl.data(), ca.data(), cb.data()));
      EXPECT_EQ(cl[where], 1234);
      EXPECT_EQ(ca[where], -567);
      EXPECT_EQ(cb[where], 89);
      l[where] = bad.l;
      a[where] = bad.a;
      b[where] = bad.b;
      EXPECT_FALSE(encodeRow(l.data(), a.data(), b.data(), 20, cl.data(), ca.data(), cb.data()))
          << bad.l << " " << bad.a << " " << bad.b << " at " << where;
    }
  }
}

TEST_F(SegmenterTest, OneSegmenterGivesTheSameLabelsForTheSameImage) {
  Segmenter s(client, {.superpixels = 20, .workers = 3});
  const Picture a = gradient(), b = patches();
  const Result first = s.segment(a.view());
  s.segment(b.view());  // another size in between
  const Result again = s.segment(a.view());
  EXPECT_EQ(first.labels, again.labels);
}

TEST_F(SegmenterTest, TinyImagesGetValidLabels) {
  struct Case {
    int w, h, k;
  };
  for (const Case c : {Case{1, 1, 1}, Case{3, 1, 3}, Case{2, 5, 4}, Case{7, 3, 21}}) {
    Picture p{c.w, c.h, std::vector<uint8_t>(3 * c.w * c.h), {}};
    for (std::size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<uint8_t>(i * 53);
    const Result r = run(p, {.superpixels = c.k, .minSizeFraction = 0});
    EXPECT_TRUE(test::eachLabelOneRegion(r.labels, c.w, c.h, r.superpixels)) << c.w << "x" << c.h;
  }
}

// A refused call inside the loop, with the passes in one team run, one run each (an early
// stop possible) and on one thread: the error reaches the caller.
TEST_F(SegmenterTest, ARefusalInTheLoopReachesTheCaller) {
  for (const Params &p : {Params{.superpixels = 24, .workers = 2},
                          Params{.superpixels = 24, .settled = 1e-9, .workers = 2},
                          Params{.superpixels = 24, .workers = 1}}) {
    lumo_test_reset();
    lumo_test_refuse_at(40, 1);  // some way into the iterations
    try {
      run(patches(), p);
      ADD_FAILURE() << "no error, workers " << p.workers << ", settled " << p.settled;
    } catch (const client::CallError &e) {
      EXPECT_TRUE(e.is(client::Status::Refused)) << e.what();
    }
  }
}

// Progress comes after every iteration, in order and on the caller's thread, whether the
// passes run one team run each or all in one; an exception it throws stops the loop and
// reaches the caller, and the Segmenter segments as before afterwards.
TEST_F(SegmenterTest, ProgressFollowsEveryIterationOnTheCallerAndItsExceptionStopsTheLoop) {
  struct Stop {};
  const Picture p = gradient();
  for (const Params &base :
       {Params{.superpixels = 30, .iterations = 6, .workers = 1},
        Params{.superpixels = 30, .iterations = 6, .workers = 4},
        Params{.superpixels = 30, .iterations = 6, .workers = 4, .slicZero = true},
        Params{.superpixels = 30, .iterations = 1, .workers = 3}}) {
    const Result plain = run(p, base);
    std::vector<std::pair<int, int>> seen;
    int stopAt = 0;  // 0: never
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    Params params = base;
    params.progress = [&](int done, int all) {
      seen.emplace_back(done, all);
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      if (done == stopAt) throw Stop{};
    };
    Segmenter s(client, params);
    const Result r = s.segment(p.view());
    EXPECT_EQ(r.labels, plain.labels) << base.workers << " workers";
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= base.iterations; ++i) expected.emplace_back(i, base.iterations);
    EXPECT_EQ(seen, expected) << base.workers << " workers";
    EXPECT_FALSE(elsewhere);

    stopAt = std::min(2, base.iterations);
    seen.clear();
    Result stopped;
    EXPECT_THROW(s.segment(p.view(), stopped), Stop);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(stopAt)) << base.workers << " workers";
    stopAt = 0;
    EXPECT_EQ(s.segment(p.view()).labels, plain.labels) << base.workers << " workers";
  }
}

// Each label's pixels are reported (the outside's at 0 with a mask), on one thread and on a
// team; nothing when connectivity is not enforced.
TEST_F(SegmenterTest, TheAreaOfEveryLabelIsReported) {
  const Picture p = gradient();
  std::vector<uint8_t> mask(static_cast<std::size_t>(p.w) * p.h, 1);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w / 3; ++x) mask[static_cast<std::size_t>(y) * p.w + x] = 0;
  }
  for (const int workers : {1, 4}) {
    for (const bool masked : {false, true}) {
      Segmenter s(client, {.superpixels = 25, .workers = workers});
      Result r;
      s.segment(p.view(), r, masked ? std::span<const uint8_t>(mask) : std::span<const uint8_t>());
      std::vector<int64_t> sizes(static_cast<std::size_t>(r.superpixels) + (masked ? 1 : 0), 0);
      for (const int32_t v : r.labels) ++sizes[static_cast<std::size_t>(v)];
      EXPECT_EQ(r.areas, sizes) << workers << " workers" << (masked ? ", masked" : "");
    }
  }
  EXPECT_TRUE(run(p, {.superpixels = 25, .enforceConnectivity = false}).areas.empty());
}

TEST_F(SegmenterTest, NonsensicalParametersAndSizesAreRefused) {
  const Params bad[] = {{.superpixels = 0}, {.compactness = -1},      {.compactness = NAN},
                        {.iterations = 0},  {.minSizeFraction = 1.5}, {.workers = -2},
                        {.tileSide = -64},  {.tileSide = 100}};
  for (const Params &p : bad) EXPECT_THROW(validate(p), std::invalid_argument);
  Segmenter s(client, {.superpixels = 100});
  const Picture small{5, 5, std::vector<uint8_t>(75), {}};
  EXPECT_THROW(s.segment(small.view()), std::invalid_argument);  // more superpixels than pixels
}

}  // namespace
}  // namespace vuro::superpixels
