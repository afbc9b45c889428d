// The files written for each input, named after it: which ones (--outputs), the label map's
// format, and where they go.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "imageio/image.h"
#include "superpixels/regions.h"
#include "superpixels/segmenter.h"

namespace vuro::tools {

enum class LabelsFormat { Auto, Png, Tiff, Npy };

// What --outputs names: labels, overlay, mean, regions, preview.
struct OutputSet {
  bool labels = true, overlay = true, mean = true, regions = false, preview = false;
};

// Throws UsageError for an unknown or empty list.
OutputSet parseOutputSet(const std::string &list);
LabelsFormat parseLabelsFormat(const std::string &name);

// The labels fit a 16-bit grey PNG: no label above 65535.
bool fitsPng(const superpixels::Result &result);

// DIR/NAME for an input DIR0/NAME.ext (NAME "stdin" for "-"); with keepFolders DIR/DIR0/NAME, where
// DIR0 is the input's folder made relative (an absolute folder, or one reaching above the current
// folder, by its absolute path without the leading slash), so that outputs never land
// outside DIR.
std::string outputBase(const std::string &input, const std::string &dir, bool keepFolders);

// The files of one input, by kind ("labels", "overlay", ...): every one written for this
// set of outputs and this label format. For the label map the name depends on its format,
// so LabelsFormat::Auto gives the two possible names.
std::vector<std::pair<std::string, std::string>> plannedFiles(const std::string &base,
                                                              const OutputSet &set,
                                                              LabelsFormat format);

struct Written {
  std::vector<std::pair<std::string, std::string>> files;  // kind, path, in a fixed order
};

// Writes the chosen outputs for one input, all or none: each goes to a temporary name, and
// they are renamed into place only when all are complete. On failure only the temporaries
// are removed, so files of an earlier run under these names stay as they were. `regions` and
// `borders` are needed for the regions output only. Throws imageio::ImageError, or
// std::invalid_argument when the labels do not fit the chosen format. The files are encoded
// on at most `threads` threads at once, the caller's included (1: all on the caller's).
Written writeOutputs(const std::string &base, const OutputSet &set, LabelsFormat format,
                     const imageio::RgbImage &image, const superpixels::Result &result,
                     const superpixels::Regions *regions,
                     const std::vector<superpixels::Border> *borders, bool masked, int threads = 1);

}  // namespace vuro::tools
