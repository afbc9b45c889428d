// Connectivity over chunks: the labels must be those of Connectivity::enforce on the whole
// map, byte for byte, for any grid of chunks. Random maps with fragments, holes and a small
// first component (the one case that looks for a neighbour instead of an earlier pixel) are
// cut into random grids, down to chunks of one pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "superpixels/chunk_connectivity.h"
#include "superpixels/connectivity.h"

namespace vuro::superpixels {
namespace {

// Cuts `size` into pieces of random lengths (at least 1).
std::vector<int> randomCuts(std::mt19937 &rng, int size) {
  std::vector<int> lengths;
  const int most = 1 + static_cast<int>(rng() % static_cast<unsigned>(size));
  for (int left = size; left > 0;) {
    const int n = std::min(left, 1 + static_cast<int>(rng() % static_cast<unsigned>(most)));
    lengths.push_back(n);
    left -= n;
  }
  return lengths;
}

// Labels of the whole map through the three steps, chunk by chunk.
std::vector<int32_t> chunked(const std::vector<int32_t> &map, int w, const std::vector<int> &rows,
                             const std::vector<int> &columns, int minSize, int64_t &count) {
  Connectivity scratch;
  std::vector<ChunkSummary> summaries;
  std::vector<std::vector<int32_t>> components;
  for (int i = 0, y0 = 0; i < static_cast<int>(rows.size()); y0 += rows[i++]) {
    for (int j = 0, x0 = 0; j < static_cast<int>(columns.size()); x0 += columns[j++]) {
      std::vector<int32_t> chunk;
      for (int y = y0; y < y0 + rows[i]; ++y) {
        chunk.insert(chunk.end(), map.begin() + y * w + x0, map.begin() + y * w + x0 + columns[j]);
      }
      components.emplace_back(chunk.size());
      summaries.emplace_back();
      summariseChunk(chunk, columns[j], rows[i], x0, y0, w, minSize, scratch, summaries.back(),
                     components.back());
    }
  }
  const auto tables = joinChunks(summaries, static_cast<int>(rows.size()),
                                 static_cast<int>(columns.size()), minSize, count);
  std::vector<int32_t> out(map.size());
  std::size_t k = 0;
  for (int i = 0, y0 = 0; i < static_cast<int>(rows.size()); y0 += rows[i++]) {
    for (int j = 0, x0 = 0; j < static_cast<int>(columns.size()); x0 += columns[j++], ++k) {
      for (int y = 0; y < rows[i]; ++y) {
        for (int x = 0; x < columns[j]; ++x) {
          out[(y0 + y) * w + x0 + x] =
              static_cast<int32_t>(tables[k][components[k][y * columns[j] + x]]);
        }
      }
    }
  }
  return out;
}

// Blocks of random labels with single-pixel noise and holes (-1); often a small patch of a
// label of its own in the top-left corner.
std::vector<int32_t> randomMap(std::mt19937 &rng, int w, int h) {
  const int cell = 2 + static_cast<int>(rng() % 8), labels = 2 + static_cast<int>(rng() % 7);
  std::vector<int32_t> map(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      map[y * w + x] = static_cast<int32_t>(((x / cell) * 7 + (y / cell) * 13) % labels);
    }
  }
  for (int k = 0; k < w * h / 10; ++k) {
    map[rng() % map.size()] = rng() % 6 == 0 ? -1 : static_cast<int32_t>(rng() % labels);
  }
  if (rng() % 2) {
    const int pw = 1 + static_cast<int>(rng() % 3), ph = 1 + static_cast<int>(rng() % 3);
    const int32_t corner = rng() % 3 == 0 ? -1 : labels;
    for (int y = 0; y < std::min(ph, h); ++y) {
      for (int x = 0; x < std::min(pw, w); ++x) map[y * w + x] = corner;
    }
  }
  return map;
}

TEST(ChunkConnectivityTest, AnyGridGivesTheWholeMapsLabels) {
  std::mt19937 rng(20261224);
  Connectivity whole;
  std::vector<Centre> centres;
  for (int trial = 0; trial < 400; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    const int minSize = static_cast<int>(rng() % 15);
    const std::vector<int32_t> map = randomMap(rng, w, h);
    std::vector<int32_t> expected = map;
    const int count = whole.enforce(expected, w, h, minSize, centres);
    const std::vector<int> rows = randomCuts(rng, h), columns = randomCuts(rng, w);
    int64_t got = 0;
    ASSERT_EQ(chunked(map, w, rows, columns, minSize, got), expected)
        << "trial " << trial << ": " << w << "x" << h << " in " << rows.size() << "x"
        << columns.size() << " chunks, minimum " << minSize;
    ASSERT_EQ(got, count);
  }
}

TEST(ChunkConnectivityTest, TheFirstComponentFindsItsNeighbourAcrossBorders) {
  struct Case {
    const char *what;
    int w, h;
    std::vector<int32_t> map;
    std::vector<int> rows, columns;
  };
  const Case cases[] = {
      // The small first component's first horizontal contact is on the chunk border.
      {"horizontal contact on a border",
       4,
       3,
       {5, 1, 1, 1, 5, 2, 2, 2, 3, 3, 3, 3},
       {1, 2},
       {1, 3}},
      // No horizontal contact at all: a single column, cut in every row.
      {"only vertical contacts", 1, 4, {5, 5, 1, 2}, {1, 1, 1, 1}, {1}},
      // The first component spans two chunks and merges as one.
      {"first component over two chunks", 4, 2, {7, 7, 1, 1, 1, 1, 1, 1}, {1, 1}, {1, 1, 2}},
      // The whole map is one small component: nothing to merge it with.
      {"a single component", 3, 2, {4, 4, 4, 4, 4, 4}, {1, 1}, {2, 1}},
      // An unlabelled first component.
      {"unlabelled corner", 3, 3, {-1, 2, 2, -1, 2, 2, 3, 3, 3}, {2, 1}, {1, 1, 1}},
  };
  Connectivity whole;
  std::vector<Centre> centres;
  for (const Case &c : cases) {
    std::vector<int32_t> expected = c.map;
    const int count = whole.enforce(expected, c.w, c.h, 3, centres);
    int64_t got = 0;
    EXPECT_EQ(chunked(c.map, c.w, c.rows, c.columns, 3, got), expected) << c.what;
    EXPECT_EQ(got, count) << c.what;
  }
}

TEST(ChunkConnectivityTest, ChunksThatDoNotTileTheImageAreRefused) {
  Connectivity scratch;
  std::vector<ChunkSummary> chunks(2);
  std::vector<int32_t> components(4);
  const std::vector<int32_t> labels{1, 1, 2, 2};
  summariseChunk(labels, 2, 2, 0, 0, 4, 0, scratch, chunks[0], components);
  summariseChunk(labels, 2, 2, 2, 0, 4, 0, scratch, chunks[1], components);
  int64_t count = 0;
  EXPECT_NO_THROW(joinChunks(chunks, 1, 2, 0, count));
  EXPECT_EQ(count, 2);  // rows of 1s and of 2s
  EXPECT_THROW(joinChunks(chunks, 2, 1, 0, count), std::invalid_argument);
  EXPECT_THROW(joinChunks(chunks, 1, 3, 0, count), std::invalid_argument);
  chunks[1].x0 = 3;
  EXPECT_THROW(joinChunks(chunks, 1, 2, 0, count), std::invalid_argument);
  chunks[1].x0 = 2;
  chunks[1].left[0] = 9;
  EXPECT_THROW(joinChunks(chunks, 1, 2, 0, count), std::invalid_argument);
  EXPECT_THROW(summariseChunk(labels, 2, 2, 3, 0, 4, 0, scratch, chunks[0], components),
               std::invalid_argument);
}

}  // namespace
}  // namespace vuro::superpixels
