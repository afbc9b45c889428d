// Region tables and borders, run by run; see regions.h.
#include "superpixels/regions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vuro::superpixels {
namespace {

// Measures the regions of a label map and counts the pixel edges between touching ones. regionsOf
// and bordersOf both check the map's size and then its label range before the main loops, because
// labels serve directly as table indices. regionsOf adds each run of equal labels into integer
// sums (double for Lab) and turns them into means only after the last row. bordersOf looks for
// neighbours that differ and passes each pair to a BorderCounter, whose hash table holds indices
// into a list of borders that is sorted at the end.
void checkSize(std::span<const int32_t> labels, int width, int height) {
  // The signs are tested before the casts: -2 x -3 would wrap to a product of 6 and match a map of
  // six labels.
  if (width < 0 || height < 0 ||
      labels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("label map size does not match " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
}

}  // namespace

int regionsCount(std::span<const int32_t> labels) {
  const auto [low, high] = std::minmax_element(labels.begin(), labels.end());
  if (low == labels.end()) return 0;
  if (*low < 0) {
    throw std::invalid_argument("label " + std::to_string(*low) + " is negative");
  }
  const int64_t most = maxRegionLabel(static_cast<int64_t>(labels.size()));
  if (*high > most) {
    throw std::invalid_argument("label " + std::to_string(*high) + " is larger than " +
                                std::to_string(most) +
                                " for this image: renumber the labels consecutively first");
  }
  // Cannot overflow, as maxRegionLabel never returns more than the int32_t maximum less one.
  return *high + 1;
}

namespace {

// The end of the run of equal labels that starts at x.
inline int runEnd(const int32_t *row, int x, int width) {
  const int32_t v = row[x];
  int e = x + 1;
  while (e < width && row[e] == v) ++e;
  return e;
}

// The first x >= from where the rows differ, or width; whole blocks of equal labels are
// skipped with a test the compiler vectorises.
inline int nextDifference(const int32_t *a, const int32_t *b, int from, int width) {
  constexpr int kBlock = 16;
  int x = from;
  for (; x + kBlock <= width; x += kBlock) {
    int32_t any = 0;
    for (int i = 0; i < kBlock; ++i) any |= a[x + i] ^ b[x + i];
    // The differing block is left for the loop below, which finds the exact pixel and also handles
    // a tail shorter than a block.
    if (any) break;
  }
  while (x < width && a[x] == b[x]) ++x;
  return x;
}

// Counts, keyed by label pair, in an open-addressing table that grows by doubling.
class BorderCounter {
 public:
  // The slot count must stay a power of two, since size - 1 is used as a bit mask; doubling keeps
  // it so.
  BorderCounter() { slots_.assign(1024, kEmpty); }

  // `cache` remembers the last pair of one kind of comparison, so that a border met pixel
  // after pixel costs no lookup.
  struct Cache {
    // No real pair has this key: labels are 0 or more, so the top bit of a packed pair is clear,
    // and an unused cache never matches.
    uint64_t key = std::numeric_limits<uint64_t>::max();
    uint32_t index = 0;
  };

  void add(int32_t p, int32_t q, Cache &cache) {
    // Ordering the pair makes (7, 5) and (5, 7) count as one border.
    if (p > q) std::swap(p, q);
    const uint64_t key =
        (static_cast<uint64_t>(static_cast<uint32_t>(p)) << 32) | static_cast<uint32_t>(q);
    if (key == cache.key) {
      ++borders_[cache.index].length;
      return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(key) & mask;
    while (slots_[s] != kEmpty && keyOf(slots_[s]) != key) s = (s + 1) & mask;
    if (slots_[s] == kEmpty) {
      slots_[s] = static_cast<uint32_t>(borders_.size());
      borders_.push_back({p, q, 0});
      // Keeps the table at most half full, so probing always meets an empty slot: the 513th border
      // takes 1024 slots to 2048. Growing moves entries, hence the new lookup of s below. Cached
      // indices stay valid, because they point into borders_, whose order does not change.
      if (2 * borders_.size() > slots_.size()) grow();
      s = find(key);
    }
    cache = {key, slots_[s]};
    ++borders_[cache.index].length;
  }

  // Callable only on an expiring counter: sorting breaks the indices in slots_, and the list
  // itself is moved out.
  std::vector<Border> sorted() && {
    std::sort(borders_.begin(), borders_.end(), [](const Border &x, const Border &y) {
      return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    return std::move(borders_);
  }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  static std::size_t hash(uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20);
  }
  uint64_t keyOf(uint32_t index) const {
    const Border &b = borders_[index];
    return (static_cast<uint64_t>(static_cast<uint32_t>(b.first)) << 32) |
           static_cast<uint32_t>(b.second);
  }
  // The key must already be in the table; unlike the probe in add, this loop does not stop at an
  // empty slot.
  std::size_t find(uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(key) & mask;
    while (keyOf(slots_[s]) != key) s = (s + 1) & mask;
    return s;
  }
  void grow() {
    slots_.assign(2 * slots_.size(), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    // Rebuilt from borders_ alone; its keys are distinct, so a free slot is all that each needs.
    for (uint32_t i = 0; i < borders_.size(); ++i) {
      std::size_t s = hash(keyOf(i)) & mask;
      while (slots_[s] != kEmpty) s = (s + 1) & mask;
      slots_[s] = i;
    }
  }

  std::vector<uint32_t> slots_;
  std::vector<Border> borders_;
};

}  // namespace

int64_t maxRegionLabel(int64_t pixels) {
  // Small images may still use labels up to 1048576; a larger one may use labels up to its pixel
  // count.
  return std::min<int64_t>(std::max<int64_t>(pixels, int64_t{1} << 20),
                           std::numeric_limits<int32_t>::max() - 1);
}

Regions regionsOf(std::span<const int32_t> labels, int width, int height, const RgbView *image,
                  const LabImage *lab) {
  checkSize(labels, width, height);
  if (image && (image->width != width || image->height != height)) {
    throw std::invalid_argument("image size does not match the label map");
  }
  if (lab && (lab->width != width || lab->height != height)) {
    throw std::invalid_argument("Lab planes do not match the label map");
  }
  Regions r;
  r.count = regionsCount(labels);
  const auto n = static_cast<std::size_t>(r.count);
  r.area.assign(n, 0);
  r.perimeter.assign(n, 0);
  r.box.assign(4 * n, -1);
  std::vector<int64_t> sumRow(n, 0), sumColumn2(n, 0);  // columns summed twice: stays integral
  std::vector<int64_t> sumRgb, sumSquares;
  std::vector<double> sumLab;
  if (image) {
    sumRgb.assign(3 * n, 0);
    sumSquares.assign(3 * n, 0);
  }
  if (lab) sumLab.assign(3 * n, 0.0);

  for (int y = 0; y < height; ++y) {
    const int32_t *row = labels.data() + static_cast<std::size_t>(y) * width;
    const int32_t *above = y > 0 ? row - width : nullptr;
    const int32_t *below = y + 1 < height ? row + width : nullptr;
    for (int x = 0; x < width;) {
      const int e = runEnd(row, x, width);
      const auto v = static_cast<std::size_t>(row[x]);
      const int64_t len = e - x;
      r.area[v] += len;
      sumRow[v] += len * y;
      // Twice the sum of columns x to e - 1: a run from 3 with e = 6 adds 3 * 8 = 24, twice 3 + 4
      // + 5. The centroid divides by 2 * area to undo this.
      sumColumn2[v] += len * (int64_t{x} + e - 1);
      int32_t *box = &r.box[4 * v];
      // The -1 set at the start marks a label not met before.
      if (box[0] < 0) {
        box[0] = y;
        box[1] = x;
        box[2] = y + 1;
        box[3] = e;
      } else {
        box[1] = std::min(box[1], x);
        box[2] = y + 1;  // rows come in order
        box[3] = std::max(box[3], e);
      }
      // Left and right ends of the run border another label or the image's edge; above
      // and below, each pixel whose neighbour differs.
      int64_t edges = 2;
      // A run of three in the top row with another label below it gets 2 + 3 + 3 = 8 edges.
      for (int i = x; i < e; ++i) {
        edges += (!above || above[i] != row[i]) + (!below || below[i] != row[i]);
      }
      r.perimeter[v] += edges;
      if (image) {
        const uint8_t *p = image->pixel(x, y);
        int64_t s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
        for (int i = 0; i < len; ++i, p += 3) {
          for (int c = 0; c < 3; ++c) {
            s[c] += p[c];
            q[c] += p[c] * p[c];
          }
        }
        for (int c = 0; c < 3; ++c) {
          sumRgb[3 * v + c] += s[c];
          sumSquares[3 * v + c] += q[c];
        }
      }
      if (lab) {
        const std::size_t first = static_cast<std::size_t>(y) * width + x;
        double s[3] = {0, 0, 0};
        for (std::size_t i = first; i < first + len; ++i) {
          s[0] += lab->l[i];
          s[1] += lab->a[i];
          s[2] += lab->b[i];
        }
        for (int c = 0; c < 3; ++c) sumLab[3 * v + c] += s[c];
      }
      x = e;
    }
  }

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  r.centroidRow.assign(n, kNaN);
  r.centroidColumn.assign(n, kNaN);
  if (image) {
    r.meanRgb.assign(3 * n, kNaN);
    r.stdRgb.assign(3 * n, kNaN);
  }
  if (lab) r.meanLab.assign(3 * n, kNaN);
  for (std::size_t v = 0; v < n; ++v) {
    const int64_t a = r.area[v];
    // Avoids dividing by zero and leaves an unused label's NaN values in place.
    if (a == 0) continue;
    const auto c = static_cast<double>(a);
    r.centroidRow[v] = static_cast<double>(sumRow[v]) / c;
    r.centroidColumn[v] = static_cast<double>(sumColumn2[v]) / (2 * c);
    for (std::size_t k = 3 * v; image && k < 3 * v + 3; ++k) {
      r.meanRgb[k] = static_cast<double>(sumRgb[k]) / c;
      // a * sum of squares - sum^2, exact in 128 bits, is a^2 times the variance.
      const __int128 spread =
          static_cast<__int128>(a) * sumSquares[k] - static_cast<__int128>(sumRgb[k]) * sumRgb[k];
      // Values 10 and 14 give 2 * 296 - 24 * 24 = 16, and sqrt(16) / 2 = 2. Being exact, the
      // spread cannot turn slightly negative through rounding before the root.
      r.stdRgb[k] = std::sqrt(static_cast<double>(spread)) / c;
    }
    for (std::size_t k = 3 * v; lab && k < 3 * v + 3; ++k) r.meanLab[k] = sumLab[k] / c;
  }
  return r;
}

std::vector<Border> bordersOf(std::span<const int32_t> labels, int width, int height) {
  checkSize(labels, width, height);
  // Called for its exceptions only; the counter's keys rely on labels not being negative.
  regionsCount(labels);
  BorderCounter counter;
  BorderCounter::Cache across, down;
  for (int y = 0; y < height; ++y) {
    const int32_t *row = labels.data() + static_cast<std::size_t>(y) * width;
    // Each x is the start of a new run, so row[x - 1] belongs to the one before: 5 5 7 7 7 2 adds
    // (5, 7) at x = 2 and (7, 2) at x = 5.
    for (int x = runEnd(row, 0, width); x < width; x = runEnd(row, x, width)) {
      counter.add(row[x - 1], row[x], across);
    }
    // The last row has none below it to compare with.
    if (y + 1 == height) break;
    const int32_t *below = row + width;
    // Each differing column counts as one edge, so the search resumes at x + 1.
    for (int x = nextDifference(row, below, 0, width); x < width;
         x = nextDifference(row, below, x + 1, width)) {
      counter.add(row[x], below[x], down);
    }
  }
  return std::move(counter).sorted();
}

}  // namespace vuro::superpixels
