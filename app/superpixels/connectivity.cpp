// Runs, union-find over vertically touching runs of equal label, merging of small or
// unlabelled components, renumbering; see connectivity.h for the rules.
#include "superpixels/connectivity.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vuro::superpixels {

int Connectivity::find(int r) {
  while (parent_[r] != r) {
    parent_[r] = parent_[parent_[r]];
    r = parent_[r];
  }
  return r;
}

// The lower index stays the root, so a root is always its component's first run. Returns
// the root that stopped being one, or -1 when both were joined already.
int Connectivity::unite(int a, int b) {
  a = find(a);
  b = find(b);
  if (a == b) return -1;
  if (b < a) std::swap(a, b);
  parent_[b] = a;
  return b;
}

// A component next to component 0, or -1 when component 0 is the whole image.
int Connectivity::touchingComponent(int height) const {
  for (std::size_t r = 0; r + 1 < runs_.size(); ++r) {
    if (runs_[r].y == runs_[r + 1].y && (component_[r] == 0) != (component_[r + 1] == 0)) {
      return component_[r] == 0 ? component_[r + 1] : component_[r];
    }
  }
  int found = -1;
  forEachVerticalPair(height, [&](int a, int b) {
    if (found < 0 && (component_[a] == 0) != (component_[b] == 0)) {
      found = component_[a] == 0 ? component_[b] : component_[a];
    }
  });
  return found;
}

namespace {

// A few bands of rows per member of the team (one band without a team), each band's work
// run as one task.
class RowBands {
 public:
  RowBands(WorkerTeam *team, int height)
      : team_(team && team->size() > 1 ? team : nullptr),
        height_(height),
        count_(team_ ? std::clamp(4 * team_->size(), 1, std::max(height, 1)) : 1) {}

  int count() const { return count_; }
  int first(int b) const { return static_cast<int>(int64_t{height_} * b / count_); }

  // f(band, y0, y1) for every band, rows [y0, y1).
  template <class F>
  void run(F &&f) const {
    if (!team_) {
      f(0, 0, height_);
      return;
    }
    team_->run(count_, [&](int b) { f(b, first(b), first(b + 1)); });
  }

 private:
  WorkerTeam *team_;
  int height_, count_;
};

// Calls f(x, differ) for steps of the columns 1 .. width-1 of a row: bit i of `differ` set
// where column x + 1 + i holds another label than the column to its left. Eight columns per
// step where the vector unit allows, so that boundaries are found without a branch per pixel.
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
    f(x, ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lo)) |
                                (_mm_movemask_ps(_mm_castsi128_ps(hi)) << 4)) &
             0xffu);
  }
#endif
  for (; x + 1 < width; ++x) f(x, row[x + 1] != row[x] ? 1u : 0u);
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
  forEachStep(row, width, [&](int, unsigned differ) { n += kBitsSet[differ]; });
  return n;
}

// Calls f(x0, x1) for each run of equal labels in a row.
template <class F>
void forEachRun(const int32_t *row, int width, F &&f) {
  int start = 0;
  forEachStep(row, width, [&](int x, unsigned differ) {
    for (; differ != 0; differ &= differ - 1) {
      const int e = x + 1 + std::countr_zero(differ);
      f(start, e);
      start = e;
    }
  });
  f(start, width);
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

}  // namespace

template <class F>
void Connectivity::uniteRows(int y, F &&lost) {
  forEachPairOfRows(y, [&](int a, int b) {
    if (runs_[a].label != runs_[b].label) return;
    if (const int r = unite(a, b); r >= 0) lost(r);
  });
}

int Connectivity::components(std::span<const int32_t> labels, int width, int height,
                             WorkerTeam *team) {
  // Runs of every row, rows in parallel: count them, place each row's first run, fill.
  const RowBands bands(team, height);
  rowStart_.resize(static_cast<std::size_t>(height) + 1);
  const auto rowOf = [&](int y) { return labels.data() + static_cast<std::size_t>(y) * width; };
  bands.run([&](int, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      rowStart_[y + 1] = runCount(rowOf(y), width);
    }
  });
  rowStart_[0] = 0;
  for (int y = 0; y < height; ++y) rowStart_[y + 1] += rowStart_[y];
  const int runs = rowStart_[height];
  runs_.resize(static_cast<std::size_t>(runs));
  parent_.resize(static_cast<std::size_t>(runs));
  // Each band joins the runs of its own rows (which touch no other band's runs), then the
  // rows on either side of each border between bands are joined. The lower index stays the
  // root, so every component's root is its first run whatever the order of the joins. Each
  // band counts the roots it keeps, and a join across a border takes one from the band of the
  // root that stops being one.
  bandRoots_.assign(static_cast<std::size_t>(bands.count()) + 1, 0);
  bands.run([&](int b, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      Run *out = runs_.data() + rowStart_[y];
      const int32_t *row = rowOf(y);
      forEachRun(row, width, [&](int x0, int x1) { *out++ = {x0, x1, y, row[x0]}; });
    }
    std::iota(parent_.begin() + rowStart_[y0], parent_.begin() + rowStart_[y1], rowStart_[y0]);
    int32_t roots = rowStart_[y1] - rowStart_[y0];
    for (int y = y0 + 1; y < y1; ++y) uniteRows(y, [&](int) { --roots; });
    bandRoots_[b + 1] = roots;
  });
  for (int b = 1; b < bands.count(); ++b) {  // every band has a row at least
    uniteRows(bands.first(b), [&](int lost) {
      int k = b;  // the band holding run `lost`: this one or one before
      while (rowStart_[bands.first(k)] > lost) --k;
      --bandRoots_[k + 1];
    });
  }
  for (int b = 0; b < bands.count(); ++b) bandRoots_[b + 1] += bandRoots_[b];

  // Components in raster order of their first pixel, that is of their root run: each band
  // numbers its roots from the count of the bands before, then every run takes its root's
  // number and adds its pixels to it.
  root_.resize(static_cast<std::size_t>(runs));
  component_.resize(static_cast<std::size_t>(runs));
  const auto count = static_cast<std::size_t>(bandRoots_[bands.count()]);
  for (auto *v : {&label_, &size_, &earlier_}) v->assign(count, 0);
  sumX_.assign(count, 0);
  sumY_.assign(count, 0);
  bands.run([&](int b, int y0, int y1) {
    int32_t next = bandRoots_[b];
    for (int r = rowStart_[y0]; r < rowStart_[y1]; ++r) {
      int q = r;
      while (parent_[q] != q) q = parent_[q];  // no compression: other bands read too
      root_[r] = q;
      if (q == r) component_[r] = next++;
    }
  });
  bands.run([&](int, int y0, int y1) {
    // A component reaches over several bands, and the rows of a band meet the same few
    // components again and again: each band gathers its sums in a small table of the
    // components it met last, and adds an entry to the shared totals when another component
    // takes its place.
    struct Sums {
      int32_t c = -1, size = 0;
      int64_t x = 0, y = 0;
    };
    std::array<Sums, 256> recent{};
    const auto flush = [&](const Sums &s) {
      if (s.c < 0) return;
      std::atomic_ref(size_[s.c]).fetch_add(s.size, std::memory_order_relaxed);
      std::atomic_ref(sumX_[s.c]).fetch_add(s.x, std::memory_order_relaxed);
      std::atomic_ref(sumY_[s.c]).fetch_add(s.y, std::memory_order_relaxed);
    };
    for (int r = rowStart_[y0]; r < rowStart_[y1]; ++r) {
      const Run &run = runs_[r];
      const int root = root_[r];
      const int32_t c = component_[root];
      if (root == r) {
        label_[c] = run.label;
        // The pixel left of the first one, else the one above it: both belong to runs that
        // come earlier, numbered by their roots already.
        earlier_[c] = run.x0 > 0 ? component_[root_[r - 1]]
                                 : (run.y > 0 ? component_[root_[rowStart_[run.y - 1]]] : -1);
      } else {
        component_[r] = c;
      }
      Sums &s = recent[static_cast<std::size_t>(c) % recent.size()];
      if (s.c != c) {
        flush(s);
        s = {c, 0, 0, 0};
      }
      const int64_t len = run.x1 - run.x0;
      s.size += static_cast<int32_t>(len);
      s.x += (int64_t{run.x0} + run.x1 - 1) * len / 2;
      s.y += int64_t{run.y} * len;
    }
    for (const Sums &s : recent) flush(s);
  });
  return static_cast<int>(count);
}

void Connectivity::insideNeighbours(int height, const std::vector<char> &wanted,
                                    std::vector<int32_t> &found) {
  found.assign(wanted.size(), -1);
  const auto offer = [&](int a, int b) {
    const int ca = component_[a], cb = component_[b];
    if (ca == cb) return;
    if (wanted[ca] && found[ca] < 0 && label_[cb] != kOutside) found[ca] = cb;
    if (wanted[cb] && found[cb] < 0 && label_[ca] != kOutside) found[cb] = ca;
  };
  for (std::size_t r = 0; r + 1 < runs_.size(); ++r) {
    if (runs_[r].y == runs_[r + 1].y) offer(static_cast<int>(r), static_cast<int>(r + 1));
  }
  forEachVerticalPair(height, offer);
}

int Connectivity::enforce(std::span<int32_t> labels, int width, int height, int minSize,
                          std::vector<Centre> &centres, WorkerTeam *team, bool masked) {
  const int components = this->components(labels, width, height, team);
  const auto rowOf = [&](int y) { return labels.data() + static_cast<std::size_t>(y) * width; };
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
      const int other = touchingComponent(height);
      if (other >= 0 && rootOf(other) != 0) merged_[0] = rootOf(other);
    }
  }
  if (masked && std::find(waiting.begin(), waiting.end(), 1) != waiting.end()) {
    std::vector<int32_t> found;
    insideNeighbours(height, waiting, found);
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
  totals_.assign(2 * centres.size(), 0);
  for (int c = 0; c < components; ++c) {
    const int s = final_[c];
    centres[s].pixels += size_[c];
    totals_[2 * s] += sumX_[c];
    totals_[2 * s + 1] += sumY_[c];
  }
  for (std::size_t s = 0; s < centres.size(); ++s) {
    const double n = centres[s].pixels;
    centres[s].x = static_cast<float>(static_cast<double>(totals_[2 * s]) / n);
    centres[s].y = static_cast<float>(static_cast<double>(totals_[2 * s + 1]) / n);
  }
  RowBands(team, height).run([&](int, int y0, int y1) {
    for (int r = rowStart_[y0]; r < rowStart_[y1]; ++r) {
      const Run &run = runs_[r];
      fillRun(rowOf(run.y) + run.x0, run.x1 - run.x0, final_[component_[r]]);
    }
  });
  return static_cast<int>(centres.size()) - (masked ? 1 : 0);
}

}  // namespace vuro::superpixels
