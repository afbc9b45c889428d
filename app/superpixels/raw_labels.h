// The assignment's labels as they are, for enforce_connectivity=False: each seed's pixels
// keep one label even where they lie in several pieces. Pixels that no window reached take
// the label of the nearest labelled pixel inside the same part of the image (a breadth-first
// fill, 4-connected), so every pixel is labelled; the labels are then numbered in the raster
// order of their first pixels: from 0, or with `masked` from 1, kOutside pixels (outside a
// mask) becoming 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vuro::superpixels {

// Returns the number of labels (outside not counted).
int finishRawLabels(std::span<int32_t> labels, int width, int height, bool masked);

}  // namespace vuro::superpixels
