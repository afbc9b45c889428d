/*
 * A flood fill cuts the label map into components and records each one's size, coordinate sums and
 * a neighbour to merge into. Small or unlabelled components are then linked in a union-find
 * forest, whose roots are numbered and given centres. The labels are overwritten only in the last
 * loop, because the fill compares against them until it ends.
 */
#include "superpixels/connectivity.h"

#include <cstddef>

namespace vuro::superpixels {

// Returns the root of c's tree, a root being its own parent. Each step points c at its
// grandparent, which shortens later lookups.
int Connectivity::find(int c) {
  while (parent_[c] != c) {
    parent_[c] = parent_[parent_[c]];
    c = parent_[c];
  }
  return c;
}

int Connectivity::enforce(std::span<int32_t> labels, int width, int height, int minSize,
                          std::vector<Centre> &centres) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  component_.assign(pixels, -1);
  stack_.resize(pixels);
  for (auto *v : {&label_, &size_, &earlier_, &touch_, &parent_, &final_}) v->clear();
  sumX_.clear();
  sumY_.clear();

  // Components by flood fill from the first unvisited pixel in raster order.
  for (std::size_t start = 0; start < pixels; ++start) {
    if (component_[start] >= 0) continue;
    const int c = static_cast<int>(label_.size());
    const int32_t value = labels[start];
    const int sx = static_cast<int>(start % width), sy = static_cast<int>(start / width);
    // The scan has already passed this neighbour, so its component number is below c; only pixel 0
    // stores -1.
    earlier_.push_back(sx > 0 ? component_[start - 1] : (sy > 0 ? component_[start - width] : -1));
    int32_t touched = -1;  // a pixel of another label next to this component
    int64_t sumX = 0, sumY = 0;
    std::size_t top = 0;
    stack_[top++] = static_cast<int32_t>(start);
    component_[start] = c;
    int32_t count = 0;
    while (top > 0) {
      const int32_t p = stack_[--top];
      const int x = p % width, y = p / width;
      ++count;
      sumX += x;
      sumY += y;
      const auto visit = [&](int32_t q) {
        if (labels[q] != value) {
          if (touched < 0) touched = q;
        } else if (component_[q] < 0) {
          // Marked when pushed, not when popped, so a pixel enters the stack once and one slot per
          // pixel is enough.
          component_[q] = c;
          stack_[top++] = q;
        }
      };
      if (x > 0) visit(p - 1);
      if (x + 1 < width) visit(p + 1);
      if (y > 0) visit(p - width);
      if (y + 1 < height) visit(p + width);
    }
    label_.push_back(value);
    size_.push_back(count);
    touch_.push_back(touched);
    sumX_.push_back(sumX);
    sumY_.push_back(sumY);
  }

  const int components = static_cast<int>(label_.size());
  parent_.resize(components);
  for (int c = 0; c < components; ++c) parent_[c] = c;
  const auto mergeable = [&](int c) { return size_[c] < minSize || label_[c] < 0; };
  for (int c = 1; c < components; ++c) {
    // Links lead to lower numbers, so no cycle forms. Each component is judged by its own size,
    // not the merged one: with minSize 10, neighbours of 4 and 6 pixels are both merged.
    if (mergeable(c)) parent_[c] = find(earlier_[c]);
  }
  if (components > 1 && mergeable(0) && touch_[0] >= 0) {
    const int other = find(component_[touch_[0]]);
    if (other != 0) parent_[0] = other;
  }

  final_.assign(components, -1);
  centres.clear();
  for (int c = 0; c < components; ++c) {
    const int root = find(c);
    if (final_[root] < 0) {
      // Numbers follow the first member met, not the root: if 0 was linked to 2, root 2 gets
      // number 0.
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
    // Not zero, since a component holds at least its start pixel.
    const double n = centres[s].pixels;
    centres[s].x = static_cast<float>(static_cast<double>(totals_[2 * s]) / n);
    centres[s].y = static_cast<float>(static_cast<double>(totals_[2 * s + 1]) / n);
  }
  for (std::size_t p = 0; p < pixels; ++p) labels[p] = final_[component_[p]];
  return static_cast<int>(centres.size());
}

}  // namespace vuro::superpixels
