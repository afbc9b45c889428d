// Several images segmented at once, each on a share of the threads: for a set of images,
// whole images in parallel scale better than the parallel steps of one image, whose
// hand-overs cost more than they save at small sizes.
//
// A plan splits the threads into lanes; each lane segments one image at a time with a
// Segmenter of its own (its share of the workers) and takes the next image when done. The
// number of lanes is bounded by the threads, by the images, and by memory: every lane keeps
// a Segmenter's buffers for the largest image it meets (kBytesPerPixel of working memory per
// pixel), and all lanes together stay within kInFlightBytes, however many cores there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vuro::superpixels {

// Working memory of one segmentation per image pixel, as an upper estimate.
inline constexpr int64_t kBytesPerPixel = 48;
// Working memory all lanes may hold at once (at least one lane always runs).
inline constexpr int64_t kInFlightBytes = int64_t{1} << 30;

// Workers one image keeps busy: one per kPixelsPerWorker pixels, at least one, at most
// `workers`. Past that, the members' hand-overs in every step cost more than their work
// saves: on 15 processors a 640x480 image took 3.7 ms on 8 workers and 5.7 ms on 15, a
// 481x321 one 2.7 ms on 4 and 3.2 ms on 15, while 1920x1080 still gains up to 15.
inline constexpr int64_t kPixelsPerWorker = 36'000;
int usefulWorkers(int workers, int64_t pixels);

struct InFlightPlan {
  int lanes = 1;
  int workers = 1;  // of all lanes together

  // Workers of lane `lane`: the threads shared out as evenly as possible.
  int laneWorkers(int lane) const { return workers / lanes + (lane < workers % lanes ? 1 : 0); }
  // Jobs of every lane's colour conversion: the same for all lanes, since the count is one
  // setting for the whole process and conversions with another count take turns, and all
  // together within the workers.
  int conversionWorkers() const { return workers / lanes > 1 ? workers / lanes : 1; }
  // Takes no more workers than the lanes keep busy with images of `pixels` (usefulWorkers
  // per lane); again after a caller changes the lanes.
  void fitWorkers(int64_t pixels);
};

// `workers` >= 1 threads for `images` images of at most `pixels` pixels each; the plan uses
// no more workers than its lanes keep busy (usefulWorkers per lane).
InFlightPlan planInFlight(int workers, std::size_t images, int64_t pixels);

// Calls lane(i) for every lane i of the plan at once, lane 0 on the calling thread, and
// returns when all have returned. The lanes begin together, once all their threads exist. The first
// exception a lane throws is rethrown here. When no more threads can be started the lanes that
// could be run alone: lanes must draw their images from a shared counter, so that any lane can
// finish the work of all.
void runLanes(const InFlightPlan &plan, const std::function<void(int lane)> &lane);

}  // namespace vuro::superpixels
