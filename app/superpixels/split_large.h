// Superpixels larger than a limit split into pieces, as scikit-image's max_size_factor does:
// from the first pixel (raster order) of an oversized superpixel a breadth-first fill takes
// up to `maxSize` of its pixels as one piece, and the rest is taken the same way from its
// next first pixel, so every piece is 4-connected and none exceeds the limit. Pieces of a
// superpixel keep its pixels, so boundaries are only added inside oversized regions.
#pragma once

#include <cstdint>
#include <span>

#include "superpixels/segmenter.h"

namespace vuro::superpixels {

// `labels` (width x height, values 0 .. count-1) are split where needed and numbered again
// 0 .. n-1 in the raster order of each region's first pixel; returns n. Labels already in
// that order and within the limit are left as they are. maxSize >= 1.
// With `keepZero`, label 0 (the outside of a mask) is never split and stays 0, the others
// being numbered from 1. `areas`, when the caller knows them, are the pixels of each label
// (count values), which spares a pass over the labels; otherwise they are counted here.
int splitLarge(std::span<int32_t> labels, int width, int height, int count, int64_t maxSize,
               bool keepZero = false, std::span<const int64_t> areas = {});

// The most pixels a superpixel keeps unsplit: factor * pixels / K rounded, at least 1.
int64_t largestSize(int64_t pixels, int superpixels, double factor);

// A segmentation's superpixels above factor * pixels / K split so (pixels inside the mask,
// with one); factor >= 1.
void splitLarge(Result &result, double factor);

}  // namespace vuro::superpixels
