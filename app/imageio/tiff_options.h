// libtiff reports errors through a handler per process; open options give one per file
// instead. These keep the first error message of one file in a string and drop warnings.
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>

namespace vuro::imageio {

class TiffOptions {
 public:
  // Throws ImageError naming `path` when the options cannot be made.
  TiffOptions(const std::string &path, std::string &failure);
  TIFFOpenOptions *get() const { return options_.get(); }

 private:
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options_;
};

struct TiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace vuro::imageio
