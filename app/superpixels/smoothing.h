// Gaussian smoothing of an 8-bit RGB picture before it is segmented, as scikit-image's
// `sigma` does: each channel filtered along rows and then columns with a sampled Gaussian of
// standard deviation sigma pixels, cut at 4 sigma, edges mirrored (d c b a | a b c d), in
// single precision, rounded back to 8 bits.
#pragma once

#include <cstdint>
#include <span>

namespace vuro::superpixels {

// In place; 3 bytes per pixel, rows packed. sigma 0 changes nothing; threads 0 uses one
// per hardware thread. Throws std::invalid_argument for a negative or non-finite sigma.
void gaussianSmooth(std::span<uint8_t> rgb, int width, int height, double sigma, int threads = 0);

}  // namespace vuro::superpixels
