// The picture packed into the library's 4-byte form and converted in one call.
#include "superpixels/lab_image.h"

#include <cstdint>
#include <span>

#include "superpixels/lab_planes.h"

namespace vuro::superpixels {

namespace {

// The picture packed into `bgrx` (4 bytes a pixel) and converted into the three planes (one
// value a pixel each).
void convert(const client::Client &client, const RgbView &image, std::span<uint8_t> bgrx,
             std::span<float> l, std::span<float> a, std::span<float> b) {
  packBgrx(image, 0, image.height, bgrx);
  const auto w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
  client.rgb2lab({.image = bgrx, .width = w, .height = h, .stride = w, .l = l, .a = a, .b = b});
}

}  // namespace

LabImage toLab(const client::Client &client, const RgbView &image) {
  LabImage lab{image.width, image.height, {}, {}, {}};
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  std::vector<uint8_t> bgrx(4 * n);
  for (auto *plane : {&lab.l, &lab.a, &lab.b}) plane->resize(n);
  convert(client, image, bgrx, lab.l, lab.a, lab.b);
  return lab;
}

void toLab(const client::Client &client, const RgbView &image, Buffer<uint8_t> &bgrx,
           Buffer<float> &l, Buffer<float> &a, Buffer<float> &b) {
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  bgrx.resize(4 * n);
  for (auto *plane : {&l, &a, &b}) plane->resize(n);
  convert(client, image, std::span(bgrx.data(), 4 * n), std::span(l.data(), n),
          std::span(a.data(), n), std::span(b.data(), n));
}

}  // namespace vuro::superpixels
