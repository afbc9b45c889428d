// An RGB picture converted to float CIE Lab planes by the library's colour conversion, the
// values the segmentation itself works on.
#pragma once

#include <vector>

#include "client/client.h"
#include "superpixels/buffer.h"
#include "superpixels/rgb_view.h"

namespace vuro::superpixels {

struct LabImage {
  int width = 0, height = 0;
  std::vector<float> l, a, b;  // row-major planes
};

// Throws client::CallError when the library refuses the call.
LabImage toLab(const client::Client &client, const RgbView &image);
// The same into buffers the caller keeps (resized to the picture; row-major at its width):
// `bgrx` holds the packed form on the way.
void toLab(const client::Client &client, const RgbView &image, Buffer<uint8_t> &bgrx,
           Buffer<float> &l, Buffer<float> &a, Buffer<float> &b);

}  // namespace vuro::superpixels
