// Components per chunk, joined across chunk borders; see chunk_connectivity.h.
#include "superpixels/chunk_connectivity.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace vuro::superpixels {
namespace {

[[noreturn]] void invalid(const std::string &what) {
  throw std::invalid_argument("chunks: " + what);
}

// Records a contact at `position` with `other` unless the component has an earlier one.
void touch(std::vector<int64_t> &at, std::vector<int32_t> &with, int32_t c, int64_t position,
           int32_t other) {
  if (at[c] < 0) {
    at[c] = position;
    with[c] = other;
  }
}

// A fragment that touches no border of its chunk is a whole component of the image, and when
// it is small (or unlabelled) it merges into the component of its earlier pixel, which lies
// in the chunk too: its fate is settled here, by following earlier pixels to the first
// component that is kept (large, or on a border, whose fate the join settles). Only the kept
// components go into the summary, so that it grows with the chunk's superpixels and borders,
// not with its fragments (a noisy picture has one per few pixels). The image's first
// component is always kept: it alone looks for a touching neighbour.
void keepOnlyWhatTheJoinNeeds(ChunkSummary &s, int64_t minSize, bool holdsFirstPixel,
                              std::span<int32_t> components) {
  const std::size_t n = s.label.size();
  std::vector<int32_t> kept(n, 0);
  for (const auto *border : {&s.top, &s.bottom, &s.left, &s.right}) {
    for (int32_t c : *border) kept[c] = 1;
  }
  if (holdsFirstPixel) kept[0] = 1;
  // Each component's kept one, numbered in their order (that of their first pixels).
  std::vector<int32_t> &to = kept;
  int32_t next = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const bool settled = !kept[c] && (s.size[c] < minSize || s.label[c] < 0);
    to[c] = settled ? to[s.earlier[c]] : next++;
  }
  const auto mapped = [&](int32_t c) { return c >= 0 ? to[c] : c; };
  std::size_t w = 0;
  for (std::size_t c = 0; c < n; ++c) {
    if (to[c] != static_cast<int32_t>(w)) continue;  // settled into an earlier one
    s.label[w] = s.label[c];
    s.size[w] = s.size[c];
    s.first[w] = s.first[c];
    s.earlier[w] = mapped(s.earlier[c]);
    s.touchH[w] = s.touchH[c];
    s.touchV[w] = s.touchV[c];
    s.otherH[w] = mapped(s.otherH[c]);
    s.otherV[w] = mapped(s.otherV[c]);
    ++w;
  }
  for (auto *v : {&s.label, &s.size, &s.earlier, &s.otherH, &s.otherV}) v->resize(w);
  for (auto *v : {&s.first, &s.touchH, &s.touchV}) v->resize(w);
  for (auto *border : {&s.top, &s.bottom, &s.left, &s.right}) {
    for (int32_t &c : *border) c = to[c];
  }
  for (int32_t &c : components) c = to[c];
}

}  // namespace

void summariseChunk(std::span<const int32_t> labels, int width, int height, int64_t x0, int64_t y0,
                    int64_t imageWidth, int64_t minSize, Connectivity &scratch, ChunkSummary &out,
                    std::span<int32_t> components) {
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (width < 1 || height < 1 || labels.size() != pixels || components.size() != pixels) {
    invalid("a chunk's labels and components must both hold width x height values");
  }
  if (x0 < 0 || y0 < 0 || x0 + width > imageWidth) invalid("a chunk lies outside the image");
  const int n = scratch.components(labels, width, height);
  const std::span<const int32_t> rows = scratch.rowStarts(), ends = scratch.runEnds();
  const std::span<const int32_t> comp = scratch.runComponents();
  const auto at = [&](int x, int y) { return (y0 + y) * imageWidth + x0 + x; };

  out.x0 = x0;
  out.y0 = y0;
  out.width = width;
  out.height = height;
  out.label.assign(scratch.componentLabels().begin(), scratch.componentLabels().end());
  out.size.assign(scratch.componentSizes().begin(), scratch.componentSizes().end());
  out.first.resize(n);
  out.earlier.resize(n);
  const std::span<const int32_t> earlier = scratch.earlierComponents();
  int32_t next = 0;  // components are numbered in the order of their first runs
  for (int y = 0; y < height; ++y) {
    for (int r = rows[y]; r < rows[y + 1]; ++r) {
      const int32_t c = comp[r], start = scratch.runStart(y, r);
      const auto row = components.begin() + static_cast<std::ptrdiff_t>(y) * width;
      std::fill(row + start, row + ends[r], c);
      if (c != next) continue;
      ++next;
      out.first[c] = at(start, y);
      // The pixel left of the first one, else (at the image's left edge) the one above:
      // inside the chunk unless the first pixel lies on the chunk's left or top border.
      const bool inside = start > 0 || (x0 == 0 && y > 0);
      out.earlier[c] = inside ? earlier[c] : (x0 > 0 || y0 > 0 ? ChunkSummary::kElsewhere : -1);
    }
  }

  out.touchH.assign(n, -1);
  out.touchV.assign(n, -1);
  out.otherH.assign(n, -1);
  out.otherV.assign(n, -1);
  for (int y = 0; y < height; ++y) {
    // Neighbouring runs of a row have different labels, hence different components.
    for (int r = rows[y]; r + 1 < rows[y + 1]; ++r) {
      const int64_t p = at(ends[r] - 1, y);
      touch(out.touchH, out.otherH, comp[r], p, comp[r + 1]);
      touch(out.touchH, out.otherH, comp[r + 1], p, comp[r]);
    }
  }
  scratch.forEachVerticalPair(height, [&](int y, int a, int b) {
    if (comp[a] == comp[b]) return;
    const int64_t p = at(std::max(scratch.runStart(y - 1, a), scratch.runStart(y, b)), y);
    touch(out.touchV, out.otherV, comp[a], p, comp[b]);
    touch(out.touchV, out.otherV, comp[b], p, comp[a]);
  });

  const auto row = [&](int y) {
    return std::vector<int32_t>(components.begin() + static_cast<std::ptrdiff_t>(y) * width,
                                components.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
  };
  out.top = row(0);
  out.bottom = row(height - 1);
  out.left.resize(height);
  out.right.resize(height);
  for (int y = 0; y < height; ++y) {
    out.left[y] = comp[rows[y]];
    out.right[y] = comp[rows[y + 1] - 1];
  }
  keepOnlyWhatTheJoinNeeds(out, minSize, x0 == 0 && y0 == 0, components);
}

namespace {

// The image's components from the chunks' ones, in raster order of their first pixels.
class Joined {
 public:
  Joined(std::span<const ChunkSummary> chunks, int gridRows, int gridColumns)
      : chunks_(chunks), columns_(gridColumns) {
    checkGrid(gridRows);
    for (const ChunkSummary &c : chunks) {
      base_.push_back(static_cast<int64_t>(first_.size()));
      first_.insert(first_.end(), c.first.begin(), c.first.end());
      label_.insert(label_.end(), c.label.begin(), c.label.end());
    }
    parent_.resize(first_.size());
    std::iota(parent_.begin(), parent_.end(), int64_t{0});
    // Equal labels on both sides of a border: one component.
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const ChunkSummary &c = chunks[k];
      if (k % columns_ != 0) joinBorder(k - 1, chunks[k - 1].right, k, c.left);
      if (k >= static_cast<std::size_t>(columns_)) {
        joinBorder(k - columns_, chunks[k - columns_].bottom, k, c.top);
      }
    }
    // Roots are the pieces holding each component's first pixel.
    std::vector<int64_t> roots;
    for (int64_t g = 0; g < static_cast<int64_t>(parent_.size()); ++g) {
      if (find(g) == g) roots.push_back(g);
    }
    std::sort(roots.begin(), roots.end(),
              [&](int64_t a, int64_t b) { return first_[a] < first_[b]; });
    order_.assign(parent_.size(), -1);
    for (std::size_t i = 0; i < roots.size(); ++i) order_[roots[i]] = static_cast<int64_t>(i);
    for (int64_t g = 0; g < static_cast<int64_t>(order_.size()); ++g) order_[g] = order_[find(g)];

    size.assign(roots.size(), 0);
    label.resize(roots.size());
    earlier.resize(roots.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      const ChunkSummary &c = chunks[k];
      for (std::size_t l = 0; l < c.label.size(); ++l) {
        const int64_t g = base_[k] + static_cast<int64_t>(l), i = order_[g];
        size[i] += c.size[l];
        if (g != roots[i]) continue;
        label[i] = c.label[l];
        earlier[i] = earlierOf(k, c.earlier[l], c.first[l]);
      }
    }
  }

  int64_t count() const { return static_cast<int64_t>(size.size()); }
  // The image component of chunk k's component l.
  int64_t of(std::size_t k, int32_t l) const { return order_[base_[k] + l]; }

  // A component that touches component 0, found the way Connectivity::enforce finds it: the
  // first horizontal contact in raster order, else the first vertical one; -1 if none.
  int64_t touchingFirst() const {
    int64_t other = firstContact(&ChunkSummary::touchH, &ChunkSummary::otherH, true);
    if (other < 0) other = firstContact(&ChunkSummary::touchV, &ChunkSummary::otherV, false);
    return other;
  }

  std::vector<int64_t> size, label, earlier;

 private:
  void checkGrid(int gridRows) {
    if (gridRows < 1 || columns_ < 1 ||
        chunks_.size() != static_cast<std::size_t>(gridRows) * columns_) {
      invalid("the grid's rows and columns must match the number of chunks");
    }
    for (std::size_t k = 0; k < chunks_.size(); ++k) {
      const ChunkSummary &c = chunks_[k];
      const std::size_t i = k / columns_, j = k % columns_;
      const ChunkSummary &rowStart = chunks_[i * columns_], &columnStart = chunks_[j];
      const int64_t x0 = j == 0 ? 0 : chunks_[k - 1].x0 + chunks_[k - 1].width;
      const int64_t y0 = i == 0 ? 0 : chunks_[k - columns_].y0 + chunks_[k - columns_].height;
      if (c.x0 != x0 || c.y0 != y0 || c.height != rowStart.height || c.width != columnStart.width) {
        invalid("chunk " + std::to_string(k) + " does not continue the grid");
      }
      const std::size_t n = c.label.size();
      for (std::size_t s : {c.size.size(), c.first.size(), c.earlier.size(), c.touchH.size(),
                            c.touchV.size(), c.otherH.size(), c.otherV.size()}) {
        if (s != n) invalid("chunk " + std::to_string(k) + " has a malformed summary");
      }
      if (c.top.size() != static_cast<std::size_t>(c.width) ||
          c.bottom.size() != static_cast<std::size_t>(c.width) ||
          c.left.size() != static_cast<std::size_t>(c.height) ||
          c.right.size() != static_cast<std::size_t>(c.height)) {
        invalid("chunk " + std::to_string(k) + " has borders of the wrong length");
      }
      for (const auto *border : {&c.top, &c.bottom, &c.left, &c.right}) {
        for (int32_t l : *border) {
          if (l < 0 || static_cast<std::size_t>(l) >= n) {
            invalid("chunk " + std::to_string(k) + " names a component it does not have");
          }
        }
      }
    }
    width_ = 0;
    for (int j = 0; j < columns_; ++j) width_ += chunks_[j].width;
  }

  int64_t find(int64_t g) {
    while (parent_[g] != g) {
      parent_[g] = parent_[parent_[g]];
      g = parent_[g];
    }
    return g;
  }

  // The piece with the earlier first pixel stays the root.
  void unite(int64_t a, int64_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (first_[b] < first_[a]) std::swap(a, b);
    parent_[b] = a;
  }

  void joinBorder(std::size_t ka, const std::vector<int32_t> &a, std::size_t kb,
                  const std::vector<int32_t> &b) {
    for (std::size_t t = 0; t < a.size(); ++t) {
      const int64_t ga = base_[ka] + a[t], gb = base_[kb] + b[t];
      if (label_[ga] == label_[gb]) unite(ga, gb);
    }
  }

  // The image component of the pixel before `first`, the first pixel of a component of
  // chunk k whose summary says `local` of it.
  int64_t earlierOf(std::size_t k, int32_t local, int64_t first) const {
    if (local >= 0) return of(k, local);
    if (local != ChunkSummary::kElsewhere) return -1;
    const ChunkSummary &c = chunks_[k];
    if (c.x0 > 0) {  // the first pixel is on the chunk's left border
      const auto y = static_cast<std::size_t>(first / width_ - c.y0);
      return of(k - 1, chunks_[k - 1].right.at(y));
    }
    return of(k - columns_, chunks_[k - columns_].bottom.at(0));  // at the image's left edge
  }

  int64_t firstContact(const std::vector<int64_t> ChunkSummary::*at,
                       const std::vector<int32_t> ChunkSummary::*with, bool horizontal) const {
    int64_t best = std::numeric_limits<int64_t>::max(), other = -1;
    const auto offer = [&](int64_t position, int64_t component) {
      if (position < best) {
        best = position;
        other = component;
      }
    };
    for (std::size_t k = 0; k < chunks_.size(); ++k) {
      const ChunkSummary &c = chunks_[k];
      for (std::size_t l = 0; l < c.label.size(); ++l) {
        if ((c.*at)[l] >= 0 && of(k, static_cast<int32_t>(l)) == 0) {
          offer((c.*at)[l], of(k, (c.*with)[l]));
        }
      }
      // Pairs across the border with the chunk to the left, or above.
      const bool hasNeighbour = horizontal ? k % columns_ != 0 : k >= std::size_t(columns_);
      if (!hasNeighbour) continue;
      const std::size_t n = horizontal ? k - 1 : k - columns_;
      const std::vector<int32_t> &mine = horizontal ? c.left : c.top;
      const std::vector<int32_t> &theirs = horizontal ? chunks_[n].right : chunks_[n].bottom;
      for (std::size_t t = 0; t < mine.size(); ++t) {
        const int64_t a = of(n, theirs[t]), b = of(k, mine[t]);
        if ((a == 0) == (b == 0)) continue;
        const auto ti = static_cast<int64_t>(t);
        offer(horizontal ? (c.y0 + ti) * width_ + c.x0 - 1 : c.y0 * width_ + c.x0 + ti,
              a == 0 ? b : a);
      }
    }
    return other;
  }

  std::span<const ChunkSummary> chunks_;
  int columns_;
  int64_t width_ = 0;
  std::vector<int64_t> base_;  // per chunk: its first component's index in the arrays below
  std::vector<int64_t> first_, label_, parent_, order_;  // per piece (a chunk's component)
};

}  // namespace

std::vector<std::vector<int64_t>> joinChunks(std::span<const ChunkSummary> chunks, int gridRows,
                                             int gridColumns, int64_t minSize, int64_t &count) {
  const Joined joined(chunks, gridRows, gridColumns);
  const int64_t n = joined.count();
  std::vector<int64_t> merged(n);
  std::iota(merged.begin(), merged.end(), int64_t{0});
  const auto rootOf = [&](int64_t c) {
    while (merged[c] != c) c = merged[c] = merged[merged[c]];
    return c;
  };
  const auto mergeable = [&](int64_t c) { return joined.size[c] < minSize || joined.label[c] < 0; };
  for (int64_t c = 1; c < n; ++c) {
    if (mergeable(c)) merged[c] = rootOf(joined.earlier[c]);
  }
  if (n > 1 && mergeable(0)) {
    const int64_t other = joined.touchingFirst();
    if (other >= 0 && rootOf(other) != 0) merged[0] = rootOf(other);
  }
  std::vector<int64_t> final(n, -1);
  count = 0;
  for (int64_t c = 0; c < n; ++c) {
    const int64_t root = rootOf(c);
    if (final[root] < 0) final[root] = count++;
    final[c] = final[root];
  }
  std::vector<std::vector<int64_t>> tables(chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    tables[k].resize(chunks[k].label.size());
    for (std::size_t l = 0; l < tables[k].size(); ++l) {
      tables[k][l] = final[joined.of(k, static_cast<int32_t>(l))];
    }
  }
  return tables;
}

}  // namespace vuro::superpixels
