// The label map goes out as 16-bit grey while the labels fit (up to 65536 superpixels), as
// 16-bit RGB with label = red * 65536 + green beyond that, so that a viewer still shows a
// plausible picture and a script reads back the exact labels either way.
#include "vuro-slic/outputs.h"

#include <unistd.h>

#include <exception>
#include <future>
#include <vector>

#include "imageio/write_png.h"
#include "superpixels/pictures.h"

namespace vuro::tools {

OutputPaths outputPathsFor(const std::string &input, const std::string &dir) {
  const auto slash = input.rfind('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  const std::string base = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
  return {base + "_labels.png", base + "_overlay.png", base + "_mean.png"};
}

namespace {

void writeLabels(const std::string &path, const superpixels::Result &r) {
  if (r.superpixels <= 65536) {
    std::vector<uint16_t> grey(r.labels.begin(), r.labels.end());
    imageio::writeGrey16Png(path, r.width, r.height, grey);
    return;
  }
  std::vector<uint16_t> rgb(3 * r.labels.size());
  for (std::size_t p = 0; p < r.labels.size(); ++p) {
    const auto label = static_cast<uint32_t>(r.labels[p]);
    rgb[3 * p] = static_cast<uint16_t>(label >> 16);
    rgb[3 * p + 1] = static_cast<uint16_t>(label & 0xffff);
    rgb[3 * p + 2] = 0;
  }
  imageio::writeRgb16Png(path, r.width, r.height, rgb);
}

}  // namespace

void writeOutputs(const OutputPaths &paths, const imageio::RgbImage &image,
                  const superpixels::Result &result) {
  const superpixels::RgbView view{image.rgb.data(), image.width, image.height,
                                  3 * static_cast<std::size_t>(image.width)};
  // PNG compression is most of a run's time; the three files are compressed at once.
  auto picture = [&](std::vector<uint8_t> rgb, const std::string &path) {
    return [&image, rgb = std::move(rgb), &path] {
      imageio::writeRgbPng(path, {image.width, image.height, std::move(rgb)});
    };
  };
  std::future<void> writes[] = {
      std::async(std::launch::async, [&] { writeLabels(paths.labels, result); }),
      std::async(std::launch::async,
                 picture(superpixels::boundaryOverlay(view, result.labels), paths.overlay)),
      std::async(std::launch::async,
                 picture(superpixels::meanColourFill(view, result.labels, result.superpixels),
                         paths.mean)),
  };
  const std::string *names[] = {&paths.labels, &paths.overlay, &paths.mean};
  std::exception_ptr failure;
  bool ok[3] = {};
  for (int i = 0; i < 3; ++i) {
    try {
      writes[i].get();
      ok[i] = true;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure) return;
  for (int i = 0; i < 3; ++i) {
    if (ok[i]) unlink(names[i]->c_str());
  }
  std::rethrow_exception(failure);
}

}  // namespace vuro::tools
