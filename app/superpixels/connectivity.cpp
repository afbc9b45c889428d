// Runs, union-find over vertically touching runs of equal label, merging of small or
// unlabelled components, renumbering; see connectivity.h for the rules.
#include "superpixels/connectivity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vuro::superpixels {
namespace {

// Calls f(x, differ, n) for steps of n columns covering the columns 1 .. width-1 of a row:
// bit i of `differ` set where column x + 1 + i holds another label than the column to its
// left. Eight columns per step where the vector unit allows, so that boundaries are found
// without a branch per pixel.
template <class F>
void forEachStep(const int32_t *row, int width, F &&f) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 8 < width; x += 8) {
    const auto load = [&](int at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at));
    };
    const __m128i lo = _mm_cmpeq_epi32(load(x), load(x + 1));
    const __m128i hi = _mm_cmpeq_epi32(load(x + 4), load(x + 5));
    f(x,
      ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lo)) |
                             (_mm_movemask_ps(_mm_castsi128_ps(hi)) << 4)) &
          0xffu,
      8);
  }
#endif
  for (; x + 1 < width; ++x) f(x, row[x + 1] != row[x] ? 1u : 0u, 1);
}

// The set bits of each byte (the baseline instruction set has no population count).
constexpr std::array<uint8_t, 256> kBitsSet = [] {
  std::array<uint8_t, 256> bits{};
  for (std::size_t i = 1; i < bits.size(); ++i)
    bits[i] = static_cast<uint8_t>((i & 1) + bits[i / 2]);
  return bits;
}();

// The runs of equal labels in a row.
int runCount(const int32_t *row, int width) {
  int n = 1;
  forEachStep(row, width, [&](int, unsigned differ, int) { n += kBitsSet[differ]; });
  return n;
}

// Writes the end and the label of each run of equal labels of a row (width >= 1) and returns
// their number. Most steps of a row hold no boundary or one: the first two of a step are
// written whether they are there or not (an absent one as ending at the step's last column,
// into the entry that the next run takes), which costs less than a branch on their number.
int writeRuns(const int32_t *row, int width, int32_t *end, int32_t *value) {
  int n = 0;
  const auto next = [&](int x, unsigned &differ, int columns) {
    const int e = x + 1 + std::countr_zero(differ | 1u << columns);
    end[n] = e;
    value[n] = row[e - 1];
    n += differ != 0 ? 1 : 0;
    differ &= differ - 1;
  };
  forEachStep(row, width, [&](int x, unsigned differ, int columns) {
    next(x, differ, columns);
    next(x, differ, columns);
    while (differ != 0) next(x, differ, columns);
  });
  end[n] = width;
  value[n] = row[width - 1];
  return n + 1;
}

// p[0 .. n) = v: runs are short, so whole vectors, the last one overlapping the one before.
void fillRun(int32_t *p, int n, int32_t v) {
#if defined(__SSE2__)
  if (n >= 4) {
    const __m128i value = _mm_set1_epi32(v);
    const auto store = [&](int at) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + at), value);
    };
    for (int i = 0; i + 4 < n; i += 4) store(i);
    store(n - 4);
    return;
  }
#endif
  std::fill_n(p, n, v);
}

// p[0 .. n) = v, free to write over p[n .. room) as well: later runs of the row cover those
// pixels again. Most runs are short, and writing a fixed stretch of 32 pixels with no branch on
// the run's length is cheaper than the branches it saves.
void fillRunOver(int32_t *p, int n, int room, int32_t v) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i value = _mm_set1_epi32(v);
  for (; i < n && i + 32 <= room; i += 32) {
    for (int k = 0; k < 32; k += 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + k), value);
    }
  }
#endif
  if (i < n) fillRun(p + i, n - i, v);
}

// Bands per member of the team: more than one, so that a member held up by the system leaves
// its share to the others, and few, since the joins across the borders run on the caller.
constexpr int kBandsPerMember = 2;

}  // namespace

int Connectivity::joinRow(Band &band, int upper, int lower, int last) {
  const int32_t *const end = band.end.data();
  const int32_t *const value = band.value.data();
  int32_t *const parent = band.comp.data();
  // The pairs of overlapping runs a (row above) and b, from the left. `root` is the root of
  // b's set so far, b itself until b meets a run above of its label. Each pair joins the set
  // of a's root with it when the labels agree, and with itself (no change) when they do not,
  // so that neither the label test nor the join takes a branch: which of the two is the
  // smaller root, and which run ends first, are about as likely as not. Every run above comes
  // before b, so the first join makes b a child; every pair stores b's parent, so b leaves
  // pointing at its root.
  int a = upper, b = lower, root = lower, joins = 0;
  // The ends of a and b, and of the runs after them loaded before it is known which cursor
  // moves: the next comparison then waits for a select, not for a load.
  int32_t ax = end[a], bx = end[b];
  for (;;) {
    const int32_t afterA = end[a + 1], afterB = end[b + 1];
    int32_t ra = parent[a];
    if (parent[ra] != ra) ra = find(parent, ra);  // a set joined into another since a's row
    // Masks rather than conditions: the compiler would turn those into branches.
    const int32_t same = -static_cast<int32_t>(value[a] == value[b]);
    const int32_t other = root ^ ((ra ^ root) & same);
    const int32_t smaller = -static_cast<int32_t>(other < root);  // `other` is the new root
    const int32_t low = root ^ ((other ^ root) & smaller), high = other ^ root ^ low;
    parent[high] = low;
    joins += static_cast<int>(high != low);
    root = low;
    parent[b] = root;
    // The last runs of both rows end at the width together.
    const int32_t stepA = -static_cast<int32_t>(ax <= bx), stepB = -static_cast<int32_t>(bx <= ax);
    a -= stepA;
    b -= stepB;
    if (b == last) break;
    ax ^= (afterA ^ ax) & stepA;
    bx ^= (afterB ^ bx) & stepB;
    root ^= (b ^ root) & stepB;
  }
  return joins;
}

void Connectivity::scanBand(Band &band, const int32_t *labels, int width) {
  const int rows = band.y1 - band.y0;
  band.rowStart.resize(static_cast<std::size_t>(rows) + 1);
  band.rowStart[0] = 0;
  const auto rowOf = [&](int i) {
    return labels + static_cast<std::size_t>(band.y0 + i) * static_cast<std::size_t>(width);
  };
  int n = 0;
  bool counted = false;
  // Each row's runs, joined at once with the overlapping runs of the row above that carry
  // the same label. The lower index stays the root, so a root is its component's first run.
  // band.comp holds each run's parent until the runs are numbered; a run of a finished row
  // points at the root its set had when the row ended, so a later find rarely takes a step.
  int joins = 0;  // unions of two sets: the components are the runs less these
  for (int i = 0; i < rows; ++i) {
    // A row has at most `width` runs, and joinRow reads one entry past the last run. When the
    // memory from earlier calls may not hold the next row, the rows left are counted and the
    // memory taken for them at once, with an eighth more for the next calls.
    if (!counted &&
        static_cast<std::size_t>(n) + static_cast<std::size_t>(width) >= band.end.size()) {
      counted = true;
      std::size_t need = static_cast<std::size_t>(n);
      for (int k = i; k < rows; ++k) need += static_cast<std::size_t>(runCount(rowOf(k), width));
      if (need >= band.end.size()) {
        const std::size_t most = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
        const std::size_t take = std::min(most, need + need / 8) + 1;
        for (auto *v : {&band.end, &band.value, &band.comp}) v->resize(take);
      }
    }
    const int last = n + writeRuns(rowOf(i), width, band.end.data() + n, band.value.data() + n);
    band.rowStart[i + 1] = last;
    if (i == 0) {
      std::iota(band.comp.data(), band.comp.data() + last, 0);
    } else {
      joins += joinRow(band, band.rowStart[i - 1], n, last);
    }
    n = last;
  }
  band.runs = static_cast<std::size_t>(n);

  // Components in the order of their root runs. Every parent comes before its child, so a
  // run's component is its parent's, numbered already; a root starts a component.
  int32_t *comp = band.comp.data();
  const auto components = static_cast<std::size_t>(n - joins);
  for (auto *v : {&band.label, &band.size, &band.earlier}) v->resize(components);
  band.sums.resize(2 * components);
  int64_t *const sums = band.sums.data();
  int32_t next = 0;
  for (int i = 0; i < rows; ++i) {
    const int64_t y = band.y0 + i;
    int32_t x0 = 0;
    for (int r = band.rowStart[i]; r < band.rowStart[i + 1]; ++r) {
      const int32_t x1 = band.end[r];
      const int64_t len = x1 - x0;
      // (x0 + x1 - 1) * len is even and not negative: halved by a shift.
      const int64_t sx = (int64_t{x0} + x1 - 1) * len >> 1, sy = y * len;
      const int p = comp[r];
      if (p == r) {
        const int32_t c = next++;
        comp[r] = c;
        band.label[c] = band.value[r];
        // The pixel left of the first one, else the one above it: both come earlier.
        band.earlier[c] = x0 > 0  ? comp[r - 1]
                          : i > 0 ? comp[band.rowStart[i - 1]]
                          : y > 0 ? kAbove
                                  : -1;
        band.size[c] = static_cast<int32_t>(len);
        sums[2 * static_cast<std::size_t>(c)] = sx;
        sums[2 * static_cast<std::size_t>(c) + 1] = sy;
      } else {
        const int32_t c = comp[p];
        comp[r] = c;
        band.size[c] += static_cast<int32_t>(len);
        sums[2 * static_cast<std::size_t>(c)] += sx;
        sums[2 * static_cast<std::size_t>(c) + 1] += sy;
      }
      x0 = x1;
    }
  }
}

int Connectivity::joinBands(int count) {
  bandCount_ = count;
  if (count == 1) {  // the band's components are the image's
    label_.swap(bands_[0].label);
    size_.swap(bands_[0].size);
    earlier_.swap(bands_[0].earlier);
    return static_cast<int>(label_.size());
  }
  base_.resize(static_cast<std::size_t>(count) + 1);
  base_[0] = 0;
  for (int b = 0; b < count; ++b) {
    base_[b + 1] = base_[b] + static_cast<int32_t>(bands_[b].label.size());
  }
  const auto pieces = static_cast<std::size_t>(base_[count]);
  // id_ holds each piece's parent until the pieces are numbered.
  id_.resize(pieces);
  int32_t *const parent = id_.data();
  std::iota(parent, parent + pieces, 0);
  // The pieces of a band come after those of the bands above, each band's in raster order of
  // their first pixels: the lower index stays the root, so a root holds its component's
  // first pixel.
  for (int b = 1; b < count; ++b) {
    const Band &upper = bands_[b - 1], &lower = bands_[b];
    const int last = upper.y1 - upper.y0 - 1;
    forEachOverlap(upper.end.data(), upper.rowStart[last], upper.rowStart[last + 1],
                   lower.end.data(), 0, lower.rowStart[1], [&](int a, int l) {
                     if (upper.value[a] != lower.value[l]) return;
                     int pa = find(parent, base_[b - 1] + upper.comp[a]);
                     int pl = find(parent, base_[b] + lower.comp[l]);
                     if (pa == pl) return;
                     if (pl < pa) std::swap(pa, pl);
                     parent[pl] = pa;
                   });
  }
  // Every parent comes before its child, so a piece takes its parent's component.
  int32_t components = 0;
  for (std::size_t p = 0; p < pieces; ++p) {
    const int32_t q = parent[p];
    parent[p] = q == static_cast<int32_t>(p) ? components++ : parent[q];
  }
  const auto n = static_cast<std::size_t>(components);
  label_.resize(n);
  earlier_.resize(n);
  size_.assign(n, 0);
  int32_t next = 0;  // roots are numbered in order: a piece with a new number is one
  for (int b = 0; b < count; ++b) {
    const Band &band = bands_[b];
    for (std::size_t c = 0; c < band.label.size(); ++c) {
      const int32_t g = id_[static_cast<std::size_t>(base_[b]) + c];
      size_[g] += band.size[c];
      if (g != next) continue;
      ++next;
      label_[g] = band.label[c];
      const int32_t e = band.earlier[c];
      if (e >= 0) {
        earlier_[g] = id_[base_[b] + e];
      } else if (e == kAbove) {  // the first run of the last row of the band above
        const Band &upper = bands_[b - 1];
        earlier_[g] = id_[base_[b - 1] + upper.comp[upper.rowStart[upper.y1 - upper.y0 - 1]]];
      } else {
        earlier_[g] = -1;
      }
    }
  }
  return components;
}

int Connectivity::findComponents(std::span<const int32_t> labels, int width, int height,
                                 WorkerTeam *team) {
  const bool onTeam = team && team->size() > 1 && int64_t{width} * height >= kTeamPixels;
  const int count = onTeam ? std::min(kBandsPerMember * team->size(), height) : 1;
  if (static_cast<int>(bands_.size()) < count) bands_.resize(static_cast<std::size_t>(count));
  for (int b = 0; b < count; ++b) {
    bands_[b].y0 = static_cast<int>(int64_t{height} * b / count);
    bands_[b].y1 = static_cast<int>(int64_t{height} * (b + 1) / count);
  }
  if (width < 1) bands_[0].y1 = 0;  // no pixels: no runs
  if (onTeam) {
    team->run(count, [&](int b) { scanBand(bands_[b], labels.data(), width); });
  } else {
    scanBand(bands_[0], labels.data(), width);
  }
  return joinBands(count);
}

int Connectivity::components(std::span<const int32_t> labels, int width, int height) {
  return findComponents(labels, width, height, nullptr);
}

template <class F>
void Connectivity::forEachContact(F &&f) const {
  for (int b = 0; b < bandCount_; ++b) {
    const Band &band = bands_[b];
    for (int i = 0; i < band.y1 - band.y0; ++i) {
      for (int r = band.rowStart[i]; r + 1 < band.rowStart[i + 1]; ++r) {
        f(componentOf(b, static_cast<std::size_t>(r)),
          componentOf(b, static_cast<std::size_t>(r) + 1));
      }
    }
  }
  for (int b = 0; b < bandCount_; ++b) {
    const Band &band = bands_[b];
    const auto pairs = [&](int ub, const int32_t *upperRows, const int32_t *lowerRows) {
      forEachOverlap(bands_[ub].end.data(), upperRows[0], upperRows[1], band.end.data(),
                     lowerRows[0], lowerRows[1], [&](int a, int l) {
                       f(componentOf(ub, static_cast<std::size_t>(a)),
                         componentOf(b, static_cast<std::size_t>(l)));
                     });
    };
    // The first row of a band pairs with the last row of the band above.
    if (b > 0) {
      const Band &upper = bands_[b - 1];
      pairs(b - 1, upper.rowStart.data() + (upper.y1 - upper.y0 - 1), band.rowStart.data());
    }
    for (int i = 1; i < band.y1 - band.y0; ++i) {
      pairs(b, band.rowStart.data() + i - 1, band.rowStart.data() + i);
    }
  }
}

// A component next to component 0, or -1 when component 0 is the whole image.
int Connectivity::touchingComponent() const {
  int found = -1;
  forEachContact([&](int ca, int cb) {
    if (found < 0 && (ca == 0) != (cb == 0)) found = ca == 0 ? cb : ca;
  });
  return found;
}

void Connectivity::insideNeighbours(const std::vector<char> &wanted,
                                    std::vector<int32_t> &found) const {
  found.assign(wanted.size(), -1);
  forEachContact([&](int ca, int cb) {
    if (ca == cb) return;
    if (wanted[ca] && found[ca] < 0 && label_[cb] != kOutside) found[ca] = cb;
    if (wanted[cb] && found[cb] < 0 && label_[ca] != kOutside) found[cb] = ca;
  });
}

int Connectivity::enforce(std::span<int32_t> labels, int width, int height, int minSize,
                          std::vector<Centre> &centres, WorkerTeam *team, bool masked) {
  const int components = findComponents(labels, width, height, team);
  merged_.resize(components);
  std::iota(merged_.begin(), merged_.end(), 0);
  const auto rootOf = [this](int c) {
    while (merged_[c] != c) c = merged_[c] = merged_[merged_[c]];
    return c;
  };
  const auto outside = [&](int c) { return label_[c] == kOutside; };
  const auto mergeable = [&](int c) {
    return !outside(c) && (size_[c] < minSize || label_[c] < 0);
  };
  // Inside a mask, fragments whose earlier neighbour is outside wait for a touching one.
  std::vector<char> waiting;
  if (masked) waiting.assign(static_cast<std::size_t>(components), 0);
  for (int c = 1; c < components; ++c) {
    if (!mergeable(c)) continue;
    if (masked && outside(rootOf(earlier_[c]))) {
      waiting[c] = 1;
    } else {
      merged_[c] = rootOf(earlier_[c]);
    }
  }
  if (components > 1 && mergeable(0)) {
    if (masked) {
      waiting[0] = 1;
    } else {
      const int other = touchingComponent();
      if (other >= 0 && rootOf(other) != 0) merged_[0] = rootOf(other);
    }
  }
  if (masked && std::find(waiting.begin(), waiting.end(), 1) != waiting.end()) {
    std::vector<int32_t> found;
    insideNeighbours(waiting, found);
    for (int c = 0; c < components; ++c) {
      if (!waiting[c] || found[c] < 0) continue;
      const int from = rootOf(c), to = rootOf(found[c]);
      if (from != to) merged_[from] = to;  // roots joined: no cycle
    }
  }

  final_.assign(components, -1);
  centres.clear();
  if (masked) centres.push_back({});  // label 0: the outside
  for (int c = 0; c < components; ++c) {
    const int root = rootOf(c);
    if (masked && outside(root)) {
      final_[c] = 0;
      continue;
    }
    if (final_[root] < 0) {
      final_[root] = static_cast<int32_t>(centres.size());
      centres.push_back({});
    }
    final_[c] = final_[root];
  }
  // Each piece's final label (over its number, with bands), and the sums of its pixels'
  // positions added to its superpixel's.
  std::span<const int32_t> finalOfPiece = final_;
  if (bandCount_ > 1) {
    for (int32_t &p : id_) p = final_[p];
    finalOfPiece = id_;
  }
  totals_.assign(2 * centres.size(), 0);
  for (int c = 0; c < components; ++c) centres[final_[c]].pixels += size_[c];
  for (int b = 0; b < bandCount_; ++b) {
    const Band &band = bands_[b];
    const int32_t *to = finalOfPiece.data() + (bandCount_ > 1 ? base_[b] : 0);
    for (std::size_t c = 0; 2 * c < band.sums.size(); ++c) {
      const std::size_t at = 2 * static_cast<std::size_t>(to[c]);  // 2^30 superpixels and more
      totals_[at] += band.sums[2 * c];
      totals_[at + 1] += band.sums[2 * c + 1];
    }
  }
  for (std::size_t s = 0; s < centres.size(); ++s) {
    const double n = centres[s].pixels;
    centres[s].x = static_cast<float>(static_cast<double>(totals_[2 * s]) / n);
    centres[s].y = static_cast<float>(static_cast<double>(totals_[2 * s + 1]) / n);
  }

  const auto fill = [&](int b) {
    const Band &band = bands_[b];
    const int32_t *to = finalOfPiece.data() + (bandCount_ > 1 ? base_[b] : 0);
    int32_t *const out = labels.data();
    for (int i = 0; i < band.y1 - band.y0; ++i) {
      int32_t *const row =
          out + static_cast<std::size_t>(band.y0 + i) * static_cast<std::size_t>(width);
      int32_t x0 = 0;
      for (int r = band.rowStart[i]; r < band.rowStart[i + 1]; ++r) {
        const int32_t x1 = band.end[r];
        fillRunOver(row + x0, x1 - x0, width - x0, to[band.comp[r]]);
        x0 = x1;
      }
    }
  };
  if (bandCount_ > 1) {
    team->run(bandCount_, [&](int b) { fill(b); });
  } else {
    fill(0);
  }
  return static_cast<int>(centres.size()) - (masked ? 1 : 0);
}

}  // namespace vuro::superpixels
