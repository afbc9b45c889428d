// Pictures made from a label map, for people to look at: the image with the superpixel
// boundaries drawn over it, the image with every superpixel filled with its mean colour, and
// the labels in false colour. All give 8-bit RGB, rows packed, the same size as the label map.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "superpixels/rgb_view.h"

namespace vuro::superpixels {

using Colour = std::array<uint8_t, 3>;

// A pixel is on a boundary when its right or lower neighbour has another label, which gives
// lines one pixel wide.
std::vector<uint8_t> boundaryOverlay(const RgbView &image, std::span<const int32_t> labels,
                                     Colour line = {255, 255, 0});

// `superpixels` is the number of labels (0 .. superpixels-1).
std::vector<uint8_t> meanColourFill(const RgbView &image, std::span<const int32_t> labels,
                                    int superpixels);

// The label map for people to look at: each label in a colour of its own, picked from a
// hash of the label, so that it is the same in every picture and every run.
// With `zeroBlack`, label 0 (the outside of a mask) is black.
Colour labelColour(int32_t label);
std::vector<uint8_t> falseColour(std::span<const int32_t> labels, bool zeroBlack = false);

}  // namespace vuro::superpixels
