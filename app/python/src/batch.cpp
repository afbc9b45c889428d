// See batch.h.
#include "python/src/batch.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

#include "superpixels/in_flight.h"
#include "superpixels/smoothing.h"
#include "superpixels/split_large.h"

namespace vuro::python {
namespace {

// Segments `image` with the lease held in `lease`, taking a new one when the image needs
// other parameters than the lease's (an image smaller than the superpixels asked for gets
// one per pixel at most).
Labels segmentWith(const client::RemoteLibrary &library, std::optional<SegmenterLease> &lease,
                   const ImageSource &image, const SlicCall &call, int workers,
                   int conversionWorkers) {
  // A copy, because the lanes of a batch share `call` and each image adjusts its own parameters.
  superpixels::Params params = call.params;
  params.workers = workers;
  // A 10x10 image with 500 superpixels asked for gets 100. The pixel count is taken in 64 bits,
  // and the minimum fits an int again.
  params.superpixels =
      static_cast<int>(std::min<int64_t>(params.superpixels, int64_t{image.width} * image.height));
  if (!lease || !lease->serves(params, conversionWorkers)) {
    // The old lease ends before the next is made, so a lane does not hold two at once.
    lease.reset();
    lease.emplace(library, params, conversionWorkers);
  }
  lease->onProgress(call.params.progress);
  superpixels::Result result;
  result.labels = keptLabels(static_cast<std::size_t>(image.width) * image.height);
  if (call.labInput) {
    lease->segment(labPlanes(image), result, call.mask);
  } else if (const auto view = directView(image); view && call.sigma == 0) {
    lease->segment(*view, result, call.mask);
  } else {
    // Smoothing works in place, so it needs a packed copy of its own; an image without a direct
    // view also comes this way, even with sigma 0.
    PackedImage rgb = pack(image);
    superpixels::gaussianSmooth(rgb.rgb, rgb.width, rgb.height, call.sigma, workers);
    lease->segment(rgb.view(), result, call.mask);
  }
  if (call.maxSizeFactor) superpixels::splitLarge(result, *call.maxSizeFactor);
  // Done after splitting, so that new pieces are shifted too. Masked results keep their labels as
  // they are.
  if (call.startLabel != 0 && !result.masked) {
    for (int32_t &label : result.labels) label += call.startLabel;
  }
  // A member of a local is not moved implicitly on return; without std::move the labels would be
  // copied.
  return std::move(result.labels);
}

}  // namespace

Labels segmentImage(const client::RemoteLibrary &library, const ImageSource &image,
                    const SlicCall &call) {
  std::optional<SegmenterLease> lease;
  const int workers =
      superpixels::usefulWorkers(call.params.workers, int64_t{image.width} * image.height);
  return segmentWith(library, lease, image, call, workers, workers);
}

std::vector<Labels> segmentBatch(const client::RemoteLibrary &library,
                                 const std::vector<ImageSource> &images, const SlicCall &call,
                                 int inFlight) {
  int64_t largest = 0;
  for (const ImageSource &image : images) {
    largest = std::max(largest, int64_t{image.width} * image.height);
  }
  superpixels::InFlightPlan plan =
      superpixels::planInFlight(call.params.workers, images.size(), largest);
  // An explicit count replaces the planned lanes, capped by the workers: 8 asked for with 4
  // workers gives 4 lanes. The workers must then be shared out again for the new number of lanes.
  if (inFlight > 0) {
    plan.lanes = std::min(inFlight, plan.workers);
    plan.fitWorkers(largest);
  }

  // Sized beforehand, so each lane writes its own elements without a lock.
  std::vector<Labels> labels(images.size());
  std::atomic<std::size_t> next{0};
  superpixels::runLanes(plan, [&](int lane) {
    std::optional<SegmenterLease> lease;
    // The shared counter gives each index to one lane, and a lane that finishes early simply takes
    // the next image. The lease lives outside the loop so that images with matching parameters
    // reuse it.
    for (std::size_t i = next++; i < images.size(); i = next++) {
      try {
        labels[i] = segmentWith(library, lease, images[i], call, plan.laneWorkers(lane),
                                plan.conversionWorkers());
      } catch (const std::invalid_argument &e) {
        next = images.size();  // the call fails: start no more images
        throw std::invalid_argument("images[" + std::to_string(i) + "]: " + e.what());
      } catch (...) {
        next = images.size();
        throw;
      }
    }
  });
  return labels;
}

}  // namespace vuro::python
