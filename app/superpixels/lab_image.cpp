// The picture packed into the library's 4-byte form and converted in one call.
#include "superpixels/lab_image.h"

#include <cstdint>

#include "superpixels/lab_planes.h"

namespace vuro::superpixels {

LabImage toLab(const client::Client &client, const RgbView &image) {
  LabImage lab{image.width, image.height, {}, {}, {}};
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  std::vector<uint8_t> bgrx(4 * n);
  packBgrx(image, 0, image.height, bgrx);
  for (auto *plane : {&lab.l, &lab.a, &lab.b}) plane->resize(n);
  const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
  client.rgb2lab(
      {.image = bgrx, .width = w, .height = h, .stride = w, .l = lab.l, .a = lab.a, .b = lab.b});
  return lab;
}

}  // namespace vuro::superpixels
