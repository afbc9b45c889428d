// Makes every superpixel one 4-connected region and numbers them 0 .. count-1.
//
// The assignment can leave a seed's pixels in several pieces, and can leave pixels that no
// window covered (label -1). In one linear pass the label map is cut into 4-connected
// components of equal label, in raster order of their first pixel. A component that is
// smaller than the minimum size, or that carries no label, is merged into the component
// just left of (or, at the image's left edge, just above) its first pixel: that pixel comes
// earlier in raster order, so its fate is already settled, and merging two touching regions
// keeps them connected. The first component of the image has no earlier neighbour and joins
// the first other component it touches instead. Surviving components get new labels in the
// raster order of their first pixels, so the result depends on the label map only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vuro::superpixels {

struct Centre {
  float x = 0, y = 0;
  int32_t pixels = 0;
};

class Connectivity {
 public:
  // Relabels `labels` (width x height, row-major) in place and returns the number of
  // superpixels. Fills `centres` with each superpixel's mean position and size. Scratch
  // memory is kept from call to call.
  int enforce(std::span<int32_t> labels, int width, int height, int minSize,
              std::vector<Centre> &centres);

 private:
  int find(int c);

  std::vector<int32_t> component_;  // per pixel
  std::vector<int32_t> stack_;
  // per component
  std::vector<int32_t> label_, size_, earlier_, touch_, parent_, final_;
  std::vector<int64_t> sumX_, sumY_;
  std::vector<int64_t> totals_;  // per superpixel: sum of x, sum of y
};

}  // namespace vuro::superpixels
