// Connectivity: on hand-made maps with a known answer, and on random maps checked for the
// properties that matter: every label used and one 4-connected region, no unlabelled pixel
// left, every large fragment kept whole and apart from the other large ones, labels in the
// raster order of their first pixel, centres that match the pixels.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "superpixels/connectivity.h"
#include "tests/app/superpixels/label_checks.h"

namespace vuro::superpixels {
namespace {

std::vector<int32_t> parse(const std::vector<const char *> &rows) {
  std::vector<int32_t> out;
  for (const char *r : rows) {
    for (const char *c = r; *c; ++c) out.push_back(*c == '.' ? -1 : *c - '0');
  }
  return out;
}

struct Case {
  const char *what;
  std::vector<const char *> in;
  int minSize;
  std::vector<const char *> out;
};

TEST(ConnectivityTest, KnownMaps) {
  const Case cases[] = {
      {"an island is merged into its surroundings",
       {"1111", "1511", "1111"},
       2,
       {"0000", "0000", "0000"}},
      {"a large fragment stays a superpixel of its own",
       {"1111", "1551", "1551"},
       2,
       {"0000", "0110", "0110"}},
      {"a split label becomes two superpixels",
       {"1221", "1221", "1221"},
       1,
       {"0112", "0112", "0112"}},
      {"uncovered pixels are merged whatever their number",
       {"00..", "00..", "1111"},
       1,
       {"0000", "0000", "1111"}},
      {"a small first fragment joins a neighbour",
       {"3000", "0000", "0000"},
       2,
       {"0000", "0000", "0000"}},
      {"a fragment at the left edge joins the one above",
       {"0011", "2011", "0011"},
       2,
       {"0011", "0011", "0011"}},
      {"labels follow the raster order of first pixels",
       {"7733", "7733", "5533"},
       1,
       {"0011", "0011", "2211"}},
      {"a minimum of 0 keeps every fragment", {"1212"}, 0, {"0123"}},
  };
  Connectivity conn;
  std::vector<Centre> centres;
  for (const Case &c : cases) {
    std::vector<int32_t> labels = parse(c.in);
    const int w = static_cast<int>(std::string(c.in[0]).size());
    const int h = static_cast<int>(c.in.size());
    const std::vector<int32_t> expected = parse(c.out);
    const int count = conn.enforce(labels, w, h, c.minSize, centres);
    EXPECT_EQ(labels, expected) << c.what;
    EXPECT_EQ(count, *std::max_element(expected.begin(), expected.end()) + 1) << c.what;
  }
}

// A blocky random map: rectangles of random labels, then single-pixel noise and holes.
std::vector<int32_t> randomMap(std::mt19937 &rng, int w, int h, int labels) {
  std::vector<int32_t> map(static_cast<std::size_t>(w) * h);
  const int cell = 6;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      map[y * w + x] = static_cast<int32_t>(((x / cell) * 7 + (y / cell) * 13) % labels);
    }
  }
  for (int k = 0; k < w * h / 8; ++k) {
    const std::size_t p = rng() % map.size();
    map[p] = (rng() % 5 == 0) ? -1 : static_cast<int32_t>(rng() % labels);
  }
  return map;
}

// Components of equal label, by a plain flood fill.
std::vector<int> componentsOf(const std::vector<int32_t> &map, int w, int h, int &count) {
  std::vector<int> comp(map.size(), -1);
  count = 0;
  for (std::size_t s = 0; s < map.size(); ++s) {
    if (comp[s] >= 0) continue;
    std::vector<std::size_t> todo{s};
    comp[s] = count;
    while (!todo.empty()) {
      const std::size_t p = todo.back();
      todo.pop_back();
      const int x = static_cast<int>(p % w), y = static_cast<int>(p / w);
      const std::size_t nb[4] = {p - 1, p + 1, p - w, p + w};
      const bool ok[4] = {x > 0, x + 1 < w, y > 0, y + 1 < h};
      for (int k = 0; k < 4; ++k) {
        if (ok[k] && comp[nb[k]] < 0 && map[nb[k]] == map[p]) {
          comp[nb[k]] = count;
          todo.push_back(nb[k]);
        }
      }
    }
    ++count;
  }
  return comp;
}

TEST(ConnectivityTest, RandomMapsKeepTheirProperties) {
  std::mt19937 rng(12345);
  Connectivity conn;  // reused: scratch memory from one map must not leak into the next
  // Teams cut the rows into 12 and 28 bands, so components reach over several bands and
  // their sums are gathered from several members.
  WorkerTeam team3(3), team7(7);
  std::vector<Centre> centres;
  for (int trial = 0; trial < 30; ++trial) {
    const int w = 5 + static_cast<int>(rng() % 60), h = 1 + static_cast<int>(rng() % 50);
    const int minSize = static_cast<int>(rng() % 12);
    const std::vector<int32_t> before = randomMap(rng, w, h, 2 + static_cast<int>(rng() % 9));
    std::vector<int32_t> labels = before;
    const int count = conn.enforce(labels, w, h, minSize, centres);
    for (WorkerTeam *team : {&team3, &team7}) {
      std::vector<int32_t> onTeam = before;
      std::vector<Centre> teamCentres;
      EXPECT_EQ(Connectivity().enforce(onTeam, w, h, minSize, teamCentres, team), count);
      EXPECT_EQ(onTeam, labels) << "the team's passes changed the result";
      ASSERT_EQ(teamCentres.size(), centres.size());
      for (std::size_t k = 0; k < centres.size(); ++k) {
        EXPECT_EQ(teamCentres[k].pixels, centres[k].pixels);
        EXPECT_EQ(teamCentres[k].x, centres[k].x);
        EXPECT_EQ(teamCentres[k].y, centres[k].y);
      }
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << w << "x" << h);

    ASSERT_TRUE(test::eachLabelOneRegion(labels, w, h, count));
    int next = 0;
    for (int32_t v : labels) {
      ASSERT_LE(v, next) << "labels out of raster order";
      if (v == next) ++next;
    }

    int components = 0;
    const std::vector<int> comp = componentsOf(before, w, h, components);
    std::vector<int> size(components, 0);
    for (int c : comp) ++size[c];
    std::map<int, int> largeOf;  // final label -> the large component it holds
    for (std::size_t p = 0; p < labels.size(); ++p) {
      const int c = comp[p];
      if (size[c] < minSize || before[p] < 0) continue;
      const auto [it, fresh] = largeOf.emplace(labels[p], c);
      ASSERT_EQ(it->second, c) << "two large fragments share label " << labels[p];
    }

    ASSERT_EQ(static_cast<int>(centres.size()), count);
    std::vector<double> sx(count, 0), sy(count, 0);
    std::vector<int> n(count, 0);
    for (std::size_t p = 0; p < labels.size(); ++p) {
      sx[labels[p]] += static_cast<double>(p % w);
      sy[labels[p]] += static_cast<double>(p / w);
      ++n[labels[p]];
    }
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(centres[k].pixels, n[k]);
      EXPECT_NEAR(centres[k].x, sx[k] / n[k], 1e-3);
      EXPECT_NEAR(centres[k].y, sy[k] / n[k], 1e-3);
    }
  }
}

// On a team the rows are cut into bands, each band's components found on its own and joined
// across the borders; the maps below are large enough for several bands, and are built so that
// components cross borders in every way: stripes through many bands, bars that join two
// stripes below or above a border (a component in two pieces on one side of it), fragments
// and holes on the border rows, a first pixel of its own (the first component looks for a
// neighbour), and with a mask, outside blocks whose small neighbours look for an inside one.
TEST(ConnectivityTest, ATeamGivesTheLabelsAndCentresOfOneThread) {
  std::mt19937 rng(777);
  WorkerTeam team3(3), team7(7);
  constexpr int w = 257, h = 1200;
  static_assert(int64_t{w} * h >= 3 * Connectivity::kTeamPixels, "the teams must take part");
  for (int trial = 0; trial < 6; ++trial) {
    const bool masked = trial % 2 == 1;
    std::vector<int32_t> map(static_cast<std::size_t>(w) * h);
    std::vector<int32_t> stripe(w);
    for (int x = 0, s = 0; x < w; ++s) {
      for (int n = 1 + static_cast<int>(rng() % 20); n > 0 && x < w; --n) stripe[x++] = s % 5;
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) map[y * w + x] = stripe[x];
    }
    for (int bar = 0; bar < 60; ++bar) {  // joins the stripes it crosses that share its label
      const int y = static_cast<int>(rng() % h), x0 = static_cast<int>(rng() % w);
      const int x1 = std::min(w, x0 + 1 + static_cast<int>(rng() % 80));
      for (int x = x0; x < x1; ++x) map[y * w + x] = stripe[x0];
    }
    for (int k = 0; k < w * h / 20; ++k) {
      const std::size_t p = rng() % map.size();
      map[p] = rng() % 4 == 0 ? -1 : static_cast<int32_t>(rng() % 7);
    }
    if (trial % 3 == 0) map[0] = 9;  // a one-pixel first component
    if (masked) {
      for (int block = 0; block < 12; ++block) {
        const int y0 = static_cast<int>(rng() % h), x0 = static_cast<int>(rng() % w);
        for (int y = y0; y < std::min(h, y0 + 40); ++y) {
          for (int x = x0; x < std::min(w, x0 + 30); ++x) map[y * w + x] = kOutside;
        }
      }
    }
    for (const int minSize : {0, 3, 40}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", min size " << minSize);
      std::vector<int32_t> alone = map;
      std::vector<Centre> centres;
      const int count = Connectivity().enforce(alone, w, h, minSize, centres, nullptr, masked);
      if (!masked) {
        ASSERT_TRUE(test::eachLabelOneRegion(alone, w, h, count));
      }
      for (WorkerTeam *team : {&team3, &team7}) {
        std::vector<int32_t> onTeam = map;
        std::vector<Centre> teamCentres;
        EXPECT_EQ(Connectivity().enforce(onTeam, w, h, minSize, teamCentres, team, masked), count);
        EXPECT_EQ(onTeam, alone) << "a team of " << team->size();
        ASSERT_EQ(teamCentres.size(), centres.size());
        for (std::size_t k = 0; k < centres.size(); ++k) {
          EXPECT_EQ(teamCentres[k].pixels, centres[k].pixels);
          EXPECT_EQ(teamCentres[k].x, centres[k].x);
          EXPECT_EQ(teamCentres[k].y, centres[k].y);
        }
      }
    }
  }
}

TEST(ConnectivityTest, ACheckerboardOfSinglePixelsBecomesOneRegion) {
  std::vector<int32_t> labels(8 * 6);
  for (int p = 0; p < 48; ++p) labels[p] = ((p % 8) + (p / 8)) % 2;
  Connectivity conn;
  std::vector<Centre> centres;
  EXPECT_EQ(conn.enforce(labels, 8, 6, 2, centres), 1);
  EXPECT_TRUE(test::eachLabelOneRegion(labels, 8, 6, 1));
}

}  // namespace
}  // namespace vuro::superpixels
