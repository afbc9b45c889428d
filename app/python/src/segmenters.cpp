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
  std::list<std::vector<int32_t>> list;  // most recently kept first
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
  all.list.push_front(std::move(kept_));
  int64_t pixels = 0;
  for (auto it = all.list.begin(); it != all.list.end(); ++it) {
    pixels += (*it)->pixels;
    if (pixels > kKeptPixels) {
      dropped.splice(dropped.end(), all.list, it, all.list.end());
      break;
    }
  }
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

std::vector<int32_t> keptLabels(std::size_t pixels) {
  KeptLabels &kept = keptMaps();
  std::lock_guard lock(kept.mutex);
  for (auto it = kept.list.begin(); it != kept.list.end(); ++it) {
    if (it->size() == pixels) {
      std::vector<int32_t> labels = std::move(*it);
      kept.list.erase(it);
      return labels;
    }
  }
  return {};
}

void keepLabels(std::vector<int32_t> &&labels) {
  std::list<std::vector<int32_t>> dropped;  // freed after the lock is released
  KeptLabels &kept = keptMaps();
  std::lock_guard lock(kept.mutex);
  kept.list.push_front(std::move(labels));
  std::size_t pixels = 0;
  for (auto it = kept.list.begin(); it != kept.list.end(); ++it) {
    pixels += it->size();
    if (pixels > static_cast<std::size_t>(kKeptPixels)) {
      dropped.splice(dropped.end(), kept.list, it, kept.list.end());
      break;
    }
  }
}

int releaseKeptSegmenters() {
  std::list<std::unique_ptr<KeptSegmenter>> dropped;
  std::list<std::vector<int32_t>> maps;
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
