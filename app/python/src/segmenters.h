// Segmenters and label maps kept between the module's calls, so that a call costs what the
// segmentation costs: a Segmenter's worker threads and its per-pixel buffers (tens of bytes per
// pixel, whose first use faults every page in) are made once and reused by later calls with the
// same parameters, as vuro-slic reuses one Segmenter for all its inputs.
//
// A lease takes an idle Segmenter of the asked parameters, or makes one, and gives it back
// when it ends. Idle Segmenters are kept while their buffers hold at most kKeptPixels
// pixels in all, the oldest dropped first; release() drops them all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/client.h"
#include "superpixels/segmenter.h"

namespace vuro::python {

struct KeptSegmenter;

class SegmenterLease {
 public:
  // params.workers must be resolved (>= 1); conversionWorkers (>= 1) are the jobs of the
  // colour conversion. The params' progress is not used; set one per call with onProgress().
  SegmenterLease(const client::RemoteLibrary &library, const superpixels::Params &params,
                 int conversionWorkers);
  ~SegmenterLease();
  SegmenterLease(SegmenterLease &&) noexcept;
  SegmenterLease(const SegmenterLease &) = delete;
  SegmenterLease &operator=(const SegmenterLease &) = delete;

  // Whether this lease's Segmenter runs with `params` (progress aside) and that many
  // conversion jobs.
  bool serves(const superpixels::Params &params, int conversionWorkers) const;
  // Segments one image (Segmenter::segment).
  void segment(const superpixels::RgbView &image, superpixels::Result &result,
               std::span<const uint8_t> mask = {});
  void segment(const superpixels::LabImage &lab, superpixels::Result &result,
               std::span<const uint8_t> mask = {});
  // Called after each iteration of this lease's calls, as Params::progress.
  void onProgress(std::function<void(int, int)> progress);

 private:
  std::unique_ptr<KeptSegmenter> kept_;
};

// Pixels of buffers the idle Segmenters may hold in all: one 3840x2160 image's worth. The
// kept label maps below have a budget of the same size.
inline constexpr int64_t kKeptPixels = int64_t{3840} * 2160;

// Label maps whose numpy arrays were freed, kept for the results of later calls: a result
// that takes one of the same size starts with memory already paged in, so no serial zero
// fill or page faults (and no unmapping when the array dies) come on top of the
// segmentation, as with the tool's Result reused from image to image. Kept while they hold
// at most kKeptPixels labels in all, the oldest dropped first. The Segmenter writes every
// label, so what a kept map held never shows.
//
// An image's labels: Result::labels' own type, taken over without a copy.
using Labels = superpixels::UninitialisedVector<int32_t>;
// A kept map of `pixels` labels, or an empty one when there is none.
Labels keptLabels(std::size_t pixels);
// Keeps `labels` for a later call (or frees them at once when they alone exceed the budget).
void keepLabels(Labels &&labels);

// Drops every idle Segmenter and its buffers, and every kept label map; returns how many
// Segmenters there were.
int releaseKeptSegmenters();

}  // namespace vuro::python
