// The segmentation behind vuro.slic and vuro.slic_batch, run with the GIL released: one
// image on all of a call's workers, or many images in flight at once (see
// superpixels/in_flight.h), each on a share of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "client/remote_library.h"
#include "python/src/image_input.h"
#include "python/src/segmenters.h"
#include "superpixels/segmenter.h"

namespace vuro::python {

struct SlicCall {
  superpixels::Params params;  // workers resolved: the threads of the whole call
  int startLabel = 0;
  double sigma = 0;                     // Gaussian smoothing first; 0: none
  std::optional<double> maxSizeFactor;  // superpixels above this times pixels / K are split
  std::vector<uint8_t> mask;            // one image's mask, 1 inside; empty: none
  bool labInput = false;                // convert2lab=False: the channels are L, a, b
};

// The labels of one image, on params.workers threads.
Labels segmentImage(const client::RemoteLibrary &library, const ImageSource &image,
                    const SlicCall &call);

// The labels of every image. inFlight: images segmented at once (0: planned from the
// workers, the number of images and the largest image's size), at most one per worker.
// Throws what segmentImage throws; an invalid image's message starts with its index.
std::vector<Labels> segmentBatch(const client::RemoteLibrary &library,
                                 const std::vector<ImageSource> &images, const SlicCall &call,
                                 int inFlight);

}  // namespace vuro::python
