// The seeds of the segmentation, one per superpixel being grown, as five plain arrays indexed
// by seed number: column and row (pixels, image coordinates), L, a, b (Lab units).
//
// Positions are always whole multiples of 1/64 pixel (the grid places seeds on pixels, and a
// seed moves to the centre of its pixels rounded down to 1/64), held in double precision so
// that they stay exact in images of any size. The distance method keeps positions to 1/64
// pixel anyway; with positions on that lattice its windows and distances are the same
// wherever the image is cut into tiles.
#pragma once

#include <cstddef>
#include <vector>

namespace vuro::superpixels {

struct Seeds {
  std::vector<double> x, y;
  std::vector<float> l, a, b;

  std::size_t size() const { return x.size(); }
  void resize(std::size_t n) {
    x.resize(n);
    y.resize(n);
    for (auto *v : {&l, &a, &b}) v->resize(n);
  }
};

}  // namespace vuro::superpixels
