// The SLIC loop end to end against the library, every call through guard pages: on
// synthetic images with known regions, superpixels stay inside strong colour edges, every
// label is used and connected, and the labels are the same from run to run, for any number
// of workers and any split of the seed range.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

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

TEST_F(SegmenterTest, ARefusalInTheLoopReachesTheCaller) {
  lumo_test_refuse_at(40, 1);  // some way into the iterations
  try {
    run(patches(), {.superpixels = 24, .workers = 2});
    FAIL() << "no error";
  } catch (const client::CallError &e) {
    EXPECT_TRUE(e.is(client::Status::Refused)) << e.what();
  }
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
