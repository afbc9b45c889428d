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

int Connectivity::find(int r) {
  while (parent_[r] != r) {
    parent_[r] = parent_[parent_[r]];
    r = parent_[r];
  }
  return r;
}

// The lower index stays the root, so a root is always its component's first run.
void Connectivity::unite(int a, int b) {
  a = find(a);
  b = find(b);
  if (a < b) {
    parent_[b] = a;
  } else if (b < a) {
    parent_[a] = b;
  }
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

// Rows [y0, y1) for each of a few bands per thread, on the team when there is one.
template <class F>
void forRowBands(WorkerTeam *team, int height, F &&f) {
  if (!team || team->size() == 1) {
    f(0, height);
    return;
  }
  const int bands = std::clamp(4 * team->size(), 1, height);
  team->run(bands, [&](int b) {
    f(static_cast<int>(int64_t{height} * b / bands),
      static_cast<int>(int64_t{height} * (b + 1) / bands));
  });
}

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

int Connectivity::components(std::span<const int32_t> labels, int width, int height,
                             WorkerTeam *team) {
  // Runs of every row, rows in parallel: count them, place each row's first run, fill.
  rowStart_.resize(static_cast<std::size_t>(height) + 1);
  const auto rowOf = [&](int y) { return labels.data() + static_cast<std::size_t>(y) * width; };
  forRowBands(team, height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      rowStart_[y + 1] = runCount(rowOf(y), width);
    }
  });
  rowStart_[0] = 0;
  for (int y = 0; y < height; ++y) rowStart_[y + 1] += rowStart_[y];
  runs_.resize(static_cast<std::size_t>(rowStart_[height]));
  forRowBands(team, height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      Run *out = runs_.data() + rowStart_[y];
      const int32_t *row = rowOf(y);
      forEachRun(row, width, [&](int x0, int x1) { *out++ = {x0, x1, y, row[x0]}; });
    }
  });
  const int runs = static_cast<int>(runs_.size());

  parent_.resize(runs);
  std::iota(parent_.begin(), parent_.end(), 0);
  forEachVerticalPair(height, [&](int a, int b) {
    if (runs_[a].label == runs_[b].label) unite(a, b);
  });

  // Components in raster order of their first pixel, that is of their root run.
  component_.resize(runs);
  for (auto *v : {&label_, &size_, &earlier_}) v->clear();
  sumX_.clear();
  sumY_.clear();
  for (int r = 0; r < runs; ++r) {
    const Run &run = runs_[r];
    const int root = find(r);
    if (root == r) {
      component_[r] = static_cast<int32_t>(label_.size());
      label_.push_back(run.label);
      // The pixel left of the first one, else the one above it: both belong to runs that
      // come earlier, whose components are already numbered.
      earlier_.push_back(run.x0 > 0 ? component_[r - 1]
                                    : (run.y > 0 ? component_[rowStart_[run.y - 1]] : -1));
      size_.push_back(0);
      sumX_.push_back(0);
      sumY_.push_back(0);
    } else {
      component_[r] = component_[root];
    }
    const int c = component_[r];
    const int64_t len = run.x1 - run.x0;
    size_[c] += static_cast<int32_t>(len);
    sumX_[c] += (int64_t{run.x0} + run.x1 - 1) * len / 2;
    sumY_[c] += int64_t{run.y} * len;
  }
  return static_cast<int>(label_.size());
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
  forRowBands(team, height, [&](int y0, int y1) {
    for (int r = rowStart_[y0]; r < rowStart_[y1]; ++r) {
      const Run &run = runs_[r];
      fillRun(rowOf(run.y) + run.x0, run.x1 - run.x0, final_[component_[r]]);
    }
  });
  return static_cast<int>(centres.size()) - (masked ? 1 : 0);
}

}  // namespace vuro::superpixels
