// The three pictures written for each input, named after it.
#pragma once

#include <string>

#include "imageio/image.h"
#include "superpixels/segmenter.h"

namespace vuro::tools {

struct OutputPaths {
  std::string labels, overlay, mean;
};

// DIR/NAME_labels.png etc. for an input path DIR0/NAME.ext.
OutputPaths outputPathsFor(const std::string &input, const std::string &dir);

// Writes all three or none: when one fails, those already written for this input are
// removed again. Throws imageio::ImageError.
void writeOutputs(const OutputPaths &paths, const imageio::RgbImage &image,
                  const superpixels::Result &result);

}  // namespace vuro::tools
