// Connectivity: on hand-made maps with a known answer, and on random maps checked for the
// properties that matter: every label used and one 4-connected region, no unlabelled pixel
// left, every large fragment kept whole and apart from the other large ones, labels in the
// raster order of their first pixel, centres that match the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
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

// The result enforce must give, from the pixels alone: components by flood fill, then the
// merging and numbering rules of connectivity.h applied to them one by one, with the
// neighbours of a component found from pairs of pixels (side by side in raster order, then
// one above the other, rows from the top, pixels from the left).
struct Expected {
  std::vector<int> comp;  // per pixel, its component (raster order of first pixels)
  std::vector<int32_t> label, size, earlier;  // per component
  std::vector<int32_t> labels;                // per pixel, after enforce
  std::vector<int64_t> pixels, sumX, sumY;    // per superpixel (and the outside, when masked)
};

Expected expectedEnforce(const std::vector<int32_t> &map, int w, int h, int minSize, bool masked) {
  Expected e;
  int n = 0;
  e.comp = componentsOf(map, w, h, n);
  e.label.assign(n, 0);
  e.size.assign(n, 0);
  e.earlier.assign(n, -1);
  for (std::size_t p = 0; p < map.size(); ++p) {
    const int c = e.comp[p];
    if (e.size[c]++ > 0) continue;  // p is c's first pixel
    e.label[c] = map[p];
    if (p % w > 0) {
      e.earlier[c] = e.comp[p - 1];
    } else if (p > 0) {
      e.earlier[c] = e.comp[p - w];
    }
  }
  std::vector<std::pair<int, int>> contacts;  // pairs of different components
  const auto touch = [&](std::size_t p, std::size_t q) {
    if (e.comp[p] != e.comp[q]) contacts.emplace_back(e.comp[p], e.comp[q]);
  };
  for (std::size_t p = 0; p + 1 < map.size(); ++p) {
    if ((p + 1) % w != 0) touch(p, p + 1);
  }
  for (std::size_t p = w; p < map.size(); ++p) touch(p - w, p);

  std::vector<int> merged(n);
  std::iota(merged.begin(), merged.end(), 0);
  const auto root = [&](int c) {
    while (merged[c] != c) c = merged[c];
    return c;
  };
  const auto outside = [&](int c) { return e.label[c] == kOutside; };
  const auto mergeable = [&](int c) {
    return !outside(c) && (e.size[c] < minSize || e.label[c] < 0);
  };
  std::vector<char> waiting(n, 0);
  for (int c = 1; c < n; ++c) {
    if (!mergeable(c)) continue;
    if (masked && outside(root(e.earlier[c]))) {
      waiting[c] = 1;
    } else {
      merged[c] = root(e.earlier[c]);
    }
  }
  if (n > 1 && mergeable(0)) {
    if (masked) {
      waiting[0] = 1;
    } else {
      const auto first = std::find_if(contacts.begin(), contacts.end(), [](auto pair) {
        return pair.first == 0 || pair.second == 0;
      });
      if (first != contacts.end()) {
        const int other = root(first->first == 0 ? first->second : first->first);
        if (other != 0) merged[0] = other;
      }
    }
  }
  std::vector<int> found(n, -1);
  for (const auto &[ca, cb] : contacts) {
    if (waiting[ca] && found[ca] < 0 && !outside(cb)) found[ca] = cb;
    if (waiting[cb] && found[cb] < 0 && !outside(ca)) found[cb] = ca;
  }
  for (int c = 0; c < n; ++c) {
    if (!waiting[c] || found[c] < 0) continue;
    if (root(c) != root(found[c])) merged[root(c)] = root(found[c]);
  }

  std::vector<int32_t> final(n, -1);
  int32_t next = masked ? 1 : 0;
  for (int c = 0; c < n; ++c) {
    const int r = root(c);
    if (masked && outside(r)) {
      final[c] = 0;
      continue;
    }
    if (final[r] < 0) final[r] = next++;
    final[c] = final[r];
  }
  e.pixels.assign(next, 0);
  e.sumX.assign(next, 0);
  e.sumY.assign(next, 0);
  for (std::size_t p = 0; p < map.size(); ++p) {
    const int32_t s = final[e.comp[p]];
    e.labels.push_back(s);
    ++e.pixels[s];
    e.sumX[s] += static_cast<int64_t>(p % w);
    e.sumY[s] += static_cast<int64_t>(p / w);
  }
  return e;
}

// Label maps of many kinds, each `w` x `h` with labels from 0: the shapes decide how runs of
// neighbouring rows overlap (one to one, one to many, U shapes that join two sets rows after
// they began, single pixels), unlabelled pixels (-1) are sprinkled on top.
struct MapKind {
  const char *what;
  int32_t (*at)(std::mt19937 &rng, int x, int y, int cell);
};

const MapKind kMapKinds[] = {
    {"blocks",
     [](std::mt19937 &, int x, int y, int cell) {
       return static_cast<int32_t>(((x / cell) * 7 + (y / cell) * 13) % 5);
     }},
    {"vertical stripes",
     [](std::mt19937 &, int x, int, int cell) { return static_cast<int32_t>(x / cell % 3); }},
    {"horizontal stripes",
     [](std::mt19937 &, int, int y, int cell) { return static_cast<int32_t>(y / cell % 3); }},
    {"diagonal stripes", [](std::mt19937 &, int x, int y,
                            int cell) { return static_cast<int32_t>((x + y) / cell % 2); }},
    {"checkerboard", [](std::mt19937 &, int x, int y,
                        int cell) { return static_cast<int32_t>((x / cell + y / cell) % 2); }},
    // Teeth of label 1 hanging from a bar every few rows: each tooth is a set of its own until
    // the bar below joins them.
    {"combs",
     [](std::mt19937 &, int x, int y, int cell) {
       return static_cast<int32_t>(y % (3 * cell) == 3 * cell - 1 || x % (2 * cell) < cell ? 1 : 0);
     }},
    {"rings",
     [](std::mt19937 &, int x, int y, int cell) {
       const int dx = x % (4 * cell) - 2 * cell, dy = y % (4 * cell) - 2 * cell;
       return static_cast<int32_t>((dx * dx + dy * dy) / (cell * cell) % 2);
     }},
    {"scattered labels",
     [](std::mt19937 &rng, int, int, int) { return static_cast<int32_t>(rng() % 3); }},
};

std::vector<int32_t> mapOfKind(const MapKind &kind, std::mt19937 &rng, int w, int h, bool masked) {
  const int cell = 1 + static_cast<int>(rng() % 6);
  std::vector<int32_t> map(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) map[y * w + x] = kind.at(rng, x, y, cell);
  }
  const int holes = static_cast<int>(rng() % 3) * w * h / 40;
  for (int k = 0; k < holes; ++k) map[rng() % map.size()] = -1;
  if (masked) {
    for (int block = 0; block < 1 + static_cast<int>(rng() % 6); ++block) {
      const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
      const int x1 = std::min(w, x0 + 1 + static_cast<int>(rng() % (w / 3 + 1)));
      const int y1 = std::min(h, y0 + 1 + static_cast<int>(rng() % (h / 3 + 1)));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) map[y * w + x] = kOutside;
      }
    }
  }
  return map;
}

// Every kind of map, small ones of every width from 1 and large ones cut into bands on teams,
// with and without a mask: enforce gives the labels and centres of the pixel model, and the
// components of the first half (runs and their components, sizes, earlier neighbours) are
// those of a flood fill.
TEST(ConnectivityTest, MapsOfEveryKindMatchAModelOfThePixels) {
  std::mt19937 rng(4242);
  Connectivity conn;  // reused from map to map and from size to size
  WorkerTeam team3(3), team7(7);
  for (const MapKind &kind : kMapKinds) {
    for (int trial = 0; trial < 48; ++trial) {
      const bool large = trial % 8 == 7, masked = trial % 2 == 1;
      const int w = large ? 300 + static_cast<int>(rng() % 200) : 1 + trial % 40;
      const int h = large ? 340 + static_cast<int>(rng() % 40) : 1 + static_cast<int>(rng() % 30);
      const int minSize = static_cast<int>(rng() % 4 == 0 ? 0 : rng() % 20);
      const std::vector<int32_t> map = mapOfKind(kind, rng, w, h, masked);
      SCOPED_TRACE(::testing::Message() << kind.what << ", trial " << trial << ", " << w << "x" << h
                                        << ", min size " << minSize << (masked ? ", masked" : ""));
      const Expected expected = expectedEnforce(map, w, h, minSize, masked);

      const int n = conn.components(map, w, h);
      ASSERT_EQ(n, static_cast<int>(expected.label.size()));
      EXPECT_TRUE(std::ranges::equal(conn.componentLabels(), expected.label));
      EXPECT_TRUE(std::ranges::equal(conn.componentSizes(), expected.size));
      EXPECT_TRUE(std::ranges::equal(conn.earlierComponents(), expected.earlier));
      for (int y = 0; y < h; ++y) {
        for (int r = conn.rowStarts()[y]; r < conn.rowStarts()[y + 1]; ++r) {
          for (int x = conn.runStart(y, r); x < conn.runEnds()[r]; ++x) {
            ASSERT_EQ(conn.runComponents()[r], expected.comp[y * w + x]) << "at " << x << "," << y;
          }
        }
      }

      std::vector<WorkerTeam *> teams{nullptr};
      if (large) teams.insert(teams.end(), {&team3, &team7});
      for (WorkerTeam *team : teams) {
        SCOPED_TRACE(::testing::Message() << "a team of " << (team ? team->size() : 1));
        std::vector<int32_t> labels = map;
        std::vector<Centre> centres;
        const int count = conn.enforce(labels, w, h, minSize, centres, team, masked);
        EXPECT_EQ(labels, expected.labels);
        ASSERT_EQ(centres.size(), expected.pixels.size());
        EXPECT_EQ(count, static_cast<int>(centres.size()) - (masked ? 1 : 0));
        for (std::size_t s = 0; s < centres.size(); ++s) {
          const double pixels = static_cast<double>(expected.pixels[s]);
          ASSERT_EQ(centres[s].pixels, expected.pixels[s]) << "superpixel " << s;
          if (pixels == 0) continue;  // an empty outside has no centre
          EXPECT_EQ(centres[s].x,
                    static_cast<float>(static_cast<double>(expected.sumX[s]) / pixels));
          EXPECT_EQ(centres[s].y,
                    static_cast<float>(static_cast<double>(expected.sumY[s]) / pixels));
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
