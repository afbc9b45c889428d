// Connectivity over an image cut into a grid of chunks, with exactly the labels that
// Connectivity::enforce gives on the whole image (connectivity.h has the rules).
//
// The work is split so that no step needs the image in one place:
//   1. summariseChunk, per chunk and independently: the chunk's 4-connected components of
//      equal label, each pixel's component, and a summary of a few numbers per component
//      and one per border pixel (small fragments inside the chunk settled on the spot);
//   2. joinChunks, once, on the summaries only: components that touch across a chunk border
//      with the same label are joined (union-find over the border pixels), which gives the
//      image's components with their first pixels, sizes and earlier neighbours; then the
//      merging and numbering of the whole-image rule, as a table per chunk from its
//      components to the final labels;
//   3. per chunk, each pixel's label is its component's entry in that table.
// The summaries grow with the components and the chunks' borders, not with their area.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "superpixels/connectivity.h"

namespace vuro::superpixels {

// One chunk's components, numbered in raster order of their first pixels, as joinChunks
// needs them. Positions are raster indices in the whole image (y * image width + x).
struct ChunkSummary {
  int64_t x0 = 0, y0 = 0;  // the chunk's first pixel in the image
  int32_t width = 0, height = 0;
  // Per component.
  std::vector<int32_t> label, size;
  std::vector<int64_t> first;  // its first pixel
  // The component of the pixel left of its first pixel (above it at the image's left edge);
  // kElsewhere when that pixel lies in a neighbouring chunk, -1 for the image's first pixel.
  std::vector<int32_t> earlier;
  // Its first contact with another component of the chunk across a horizontal neighbour
  // pair (the left pixel's position) and across a vertical one (the first column of the
  // overlap, on the lower row), with that component; -1 when there is none.
  std::vector<int64_t> touchH, touchV;
  std::vector<int32_t> otherH, otherV;
  // The component of each pixel of the chunk's first and last row and column.
  std::vector<int32_t> top, bottom, left, right;

  static constexpr int32_t kElsewhere = -2;
};

// The components of a chunk (width x height labels, row-major) placed at (x0, y0) in an image
// imageWidth pixels wide, for a segmentation with the given minimum size. Writes each pixel's
// component into `components` (same size as `labels`). Small fragments that touch no border
// of the chunk are settled here and appear as the component they merge into. `scratch` keeps
// its memory from call to call.
void summariseChunk(std::span<const int32_t> labels, int width, int height, int64_t x0, int64_t y0,
                    int64_t imageWidth, int64_t minSize, Connectivity &scratch, ChunkSummary &out,
                    std::span<int32_t> components);

// Joins the summaries of a grid of chunks (gridRows x gridColumns, row-major; each grid row
// of equal height, each grid column of equal width, together covering the image) under the
// whole-image rule with the given minimum size. Returns, per chunk, its components' final
// labels (0 .. count-1), and sets `count`. Throws std::invalid_argument when the chunks do
// not tile the image.
std::vector<std::vector<int64_t>> joinChunks(std::span<const ChunkSummary> chunks, int gridRows,
                                             int gridColumns, int64_t minSize, int64_t &count);

}  // namespace vuro::superpixels
