// The fill of uncovered pixels and the renumbering; see raw_labels.h.
#include "superpixels/raw_labels.h"

#include <cstddef>
#include <unordered_map>

#include "superpixels/assign_labels.h"
#include "superpixels/connectivity.h"

namespace vuro::superpixels {

int finishRawLabels(std::span<int32_t> labels, int width, int height, bool masked) {
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::size_t> queue;
  for (std::size_t p = 0; p < labels.size(); ++p) {
    if (labels[p] >= 0) queue.push_back(p);
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t p = queue[head];
    const std::size_t x = p % w, y = p / w;
    const bool inside[4] = {x > 0, x + 1 < w, y > 0, y + 1 < static_cast<std::size_t>(height)};
    const std::size_t next[4] = {p - 1, p + 1, p - w, p + w};
    for (int k = 0; k < 4; ++k) {
      if (inside[k] && labels[next[k]] == kNoLabel) {
        labels[next[k]] = labels[p];
        queue.push_back(next[k]);
      }
    }
  }
  std::unordered_map<int32_t, int32_t> renamed;
  int32_t n = masked ? 1 : 0;
  for (int32_t &v : labels) {
    if (v == kOutside) {
      v = 0;
      continue;
    }
    // A part of the mask with no labelled pixel at all keeps kNoLabel until here.
    const auto [at, fresh] = renamed.emplace(v, n);
    if (fresh) ++n;
    v = at->second;
  }
  return n - (masked ? 1 : 0);
}

}  // namespace vuro::superpixels
