// The seeds of the segmentation, one per superpixel being grown, kept as the five separate
// float arrays that the distance method reads (column, row, L, a, b).
#pragma once

#include <cstddef>
#include <vector>

namespace vuro::superpixels {

struct Seeds {
  std::vector<float> x, y, l, a, b;

  std::size_t size() const { return x.size(); }
  void resize(std::size_t n) {
    for (auto *v : {&x, &y, &l, &a, &b}) v->resize(n);
  }
};

}  // namespace vuro::superpixels
