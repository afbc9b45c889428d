// Initial seeds: a regular grid of step S = sqrt(pixels / K), each seed then moved to the
// pixel of lowest colour gradient in its 3x3 neighbourhood, so that no seed starts on an
// edge or a noisy pixel.
//
// The grid has nx = round(width / S) columns and ny = round(height / S) rows (at least one
// each, at most one per pixel; with a single row or column, the other side gets K); seed (i, j)
// sits at the pixel floor((i + 1/2) * width / nx), floor((j + 1/2) * height / ny). So about K seeds
// are placed, evenly spread over the image.
#pragma once

#include <span>

#include "superpixels/seeds.h"

namespace vuro::superpixels {

struct Grid {
  int columns = 0, rows = 0;
  double stepX = 0, stepY = 0;  // pixels between seed centres

  int seeds() const { return columns * rows; }
};

Grid seedGrid(int width, int height, int superpixels);

// The gradient at (x, y): squared Lab differences of the horizontal and of the vertical
// neighbours, clamped at the image border.
float labGradient(std::span<const float> l, std::span<const float> a, std::span<const float> b,
                  int width, int height, int x, int y);

// Places the grid's seeds, each at its lowest-gradient neighbour (the centre pixel on ties,
// then the first in raster order), with that pixel's colour.
void placeSeeds(const Grid &grid, std::span<const float> l, std::span<const float> a,
                std::span<const float> b, int width, int height, Seeds &seeds);

}  // namespace vuro::superpixels
