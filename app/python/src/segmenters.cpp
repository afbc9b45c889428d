// The idle Segmenters: a list, most recently used first, under one mutex. See segmenters.h.
#include "python/src/segmenters.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

namespace vuro::python {

struct KeptSegmenter {
  KeptSegmenter(const client::RemoteLibrary &library, const superpixels::Params &p,
                int conversionWorkers)
      : params(p),
        client(library, client::BufferMode::ZeroCopy, conversionWorkers),
        segmenter(client, withRelay(p)) {}

  superpixels::Params withRelay(superpixels::Params p) {
    // The Segmenter keeps its Params; the call's own progress is reached through `progress`.
    p.progress = [this](int done, int all) {
      if (progress) progress(done, all);
    };
    return p;
  }

  bool serves(const superpixels::Params &p, int conversionWorkers) const {
    return conversionWorkers == client.conversionWorkers() && superpixels::sameSettings(p, params);
  }

  superpixels::Params params;
  client::Client client;
  superpixels::Segmenter segmenter;  // uses `client`: declared after it
  std::function<void(int, int)> progress;
  int64_t pixels = 0;  // the largest image it segmented: what its buffers hold
};

namespace {

// Puts `entry` first in `list` and moves the entries from the first one past kKeptPixels
// pixels in all (counted by `pixelsOf`) to the end of `dropped`.
template <class T, class PixelsOf>
void keepFirst(std::list<T> &list, T &&entry, std::list<T> &dropped, PixelsOf pixelsOf) {
  list.push_front(std::move(entry));
  int64_t pixels = 0;
  for (auto it = list.begin(); it != list.end(); ++it) {
    pixels += pixelsOf(*it);
    if (pixels > kKeptPixels) {
      dropped.splice(dropped.end(), list, it, list.end());
      break;
    }
  }
}

struct Idle {
  std::mutex mutex;
  std::list<std::unique_ptr<KeptSegmenter>> list;
};

Idle &idle() {
  static auto *kept = new Idle;  // never destroyed: leases may end during shutdown
  return *kept;
}

struct KeptLabels {
  std::mutex mutex;
  std::list<Labels> list;  // most recently kept first
};

KeptLabels &keptMaps() {
  static auto *kept = new KeptLabels;  // never destroyed: arrays may die during shutdown
  return *kept;
}

}  // namespace

SegmenterLease::SegmenterLease(const client::RemoteLibrary &library,
                               const superpixels::Params &params, int conversionWorkers) {
  {
    Idle &all = idle();
    std::lock_guard lock(all.mutex);
    for (auto it = all.list.begin(); it != all.list.end(); ++it) {
      if ((*it)->serves(params, conversionWorkers)) {
        kept_ = std::move(*it);
        all.list.erase(it);
        break;
      }
    }
  }
  if (!kept_) kept_ = std::make_unique<KeptSegmenter>(library, params, conversionWorkers);
}

SegmenterLease::SegmenterLease(SegmenterLease &&) noexcept = default;

SegmenterLease::~SegmenterLease() {
  if (!kept_) return;
  kept_->progress = nullptr;
  std::list<std::unique_ptr<KeptSegmenter>> dropped;  // freed after the lock is released
  Idle &all = idle();
  std::lock_guard lock(all.mutex);
  keepFirst(all.list, std::move(kept_), dropped, [](const auto &kept) { return kept->pixels; });
}

void SegmenterLease::segment(const superpixels::RgbView &image, superpixels::Result &result,
                             std::span<const uint8_t> mask) {
  // Buffers grow before the image is checked in full, so count them even when it fails.
  kept_->pixels = std::max(kept_->pixels, int64_t{image.width} * image.height);
  kept_->segmenter.segment(image, result, mask);
}

void SegmenterLease::segment(const superpixels::LabImage &lab, superpixels::Result &result,
                             std::span<const uint8_t> mask) {
  kept_->pixels = std::max(kept_->pixels, int64_t{lab.width} * lab.height);
  kept_->segmenter.segment(lab, result, mask);
}

bool SegmenterLease::serves(const superpixels::Params &params, int conversionWorkers) const {
  return kept_->serves(params, conversionWorkers);
}

void SegmenterLease::onProgress(std::function<void(int, int)> progress) {
  kept_->progress = std::move(progress);
}

Labels keptLabels(std::size_t pixels) {
  KeptLabels &kept = keptMaps();
  std::lock_guard lock(kept.mutex);
  for (auto it = kept.list.begin(); it != kept.list.end(); ++it) {
    if (it->size() == pixels) {
      Labels labels = std::move(*it);
      kept.list.erase(it);
      return labels;
    }
  }
  return {};
}

void keepLabels(Labels &&labels) {
  std::list<Labels> dropped;  // freed after the lock is released
  KeptLabels &kept = keptMaps();
  std::lock_guard lock(kept.mutex);
  keepFirst(kept.list, std::move(labels), dropped,
            [](const Labels &map) { return static_cast<int64_t>(map.size()); });
}

int releaseKeptSegmenters() {
  std::list<std::unique_ptr<KeptSegmenter>> dropped;
  std::list<Labels> maps;
  Idle &all = idle();
  KeptLabels &kept = keptMaps();
  {
    std::lock_guard lock(all.mutex);
    dropped.swap(all.list);
  }
  {
    std::lock_guard lock(kept.mutex);
    maps.swap(kept.list);
  }
  return static_cast<int>(dropped.size());
}

}  // namespace vuro::python
