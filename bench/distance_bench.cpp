// SLICDistQ: one distance block per seed over its clipped search window, for all seeds of the
// image in one call. The seeds sit at the centres of a regular grid of side S with windows of
// half side S, as in the first SLIC iteration, so every pixel lies in about four windows.
// Compulsory traffic per window pixel: three 16-bit plane values read, one 16-bit distance
// written. The kernel runs on the calling thread, so its bound is that of one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_image.h"
#include "bench/remote_calls.h"
#include "bench/timing.h"
#include "vuro/slic.h"

namespace vuro::bench {
namespace {

constexpr unsigned kDistThreads = 1;
constexpr float kCompactness = 10.0f;

// The product's planes: saturated, then truncated toward zero.
int16_t centred(float value, float centre) {
  return static_cast<int16_t>(std::clamp((value - centre) * VURO_PLANE_SCALE, -32768.0f, 32767.0f));
}

struct DistInputs {
  std::vector<float> x, y, l, a, b;
  std::vector<int16_t> lp, ap, bp;
  double windowPixels = 0;
};

DistInputs distInputs(Size size, int side) {
  const LabPlanes &planes = benchPlanes(size.width, size.height);
  DistInputs in;
  in.lp.resize(size.pixels());
  in.ap.resize(size.pixels());
  in.bp.resize(size.pixels());
  for (std::size_t i = 0; i < size.pixels(); ++i) {
    in.lp[i] = centred(planes.l[i], VURO_PLANE_CENTRE_L);
    in.ap[i] = centred(planes.a[i], VURO_PLANE_CENTRE_A);
    in.bp[i] = centred(planes.b[i], VURO_PLANE_CENTRE_B);
  }
  const auto w = static_cast<int32_t>(size.width);
  const auto h = static_cast<int32_t>(size.height);
  const auto off = static_cast<float>(side);
  for (int32_t cy = side / 2; cy < h; cy += side) {
    for (int32_t cx = side / 2; cx < w; cx += side) {
      const std::size_t e = static_cast<std::size_t>(cy) * size.width + cx;
      const auto kx = static_cast<float>(cx), ky = static_cast<float>(cy);
      in.x.push_back(kx);
      in.y.push_back(ky);
      in.l.push_back(planes.l[e]);
      in.a.push_back(planes.a[e]);
      in.b.push_back(planes.b[e]);
      const int32_t x0 = std::max(static_cast<int32_t>(kx - off), 0);
      const int32_t x1 = std::min(static_cast<int32_t>(kx + off), w);
      const int32_t y0 = std::max(static_cast<int32_t>(ky - off), 0);
      const int32_t y1 = std::min(static_cast<int32_t>(ky + off), h);
      in.windowPixels += static_cast<double>(std::max(x1 - x0, 0)) * std::max(y1 - y0, 0);
    }
  }
  return in;
}

void distances(benchmark::State &state, Path path, Size size, int side, Cache cache) {
  const DistInputs in = distInputs(size, side);
  const auto seeds = static_cast<int32_t>(in.x.size());
  const int32_t blockWidth = 2 * side + 1;
  const int32_t blockSize = blockWidth * blockWidth;
  const auto w = static_cast<int32_t>(size.width);
  const auto h = static_cast<int32_t>(size.height);
  // Spatial weight compactness / S with 17 fraction bits, within its 16-bit range.
  const auto invwt = static_cast<uint16_t>(
      std::min(65535.0f, std::round(131072.0f * kCompactness / static_cast<float>(side))));
  constexpr int16_t kShift = 0;
  std::vector<int16_t> bounds(4 * static_cast<std::size_t>(seeds));
  std::vector<uint16_t> dist(static_cast<std::size_t>(blockSize) * seeds);
  const Work work{static_cast<double>(size.pixels()),
                  {6.0 * in.windowPixels, 2.0 * in.windowPixels},
                  kDistThreads};
  auto nothing = [] {};

  if (path == Path::kExported) {
    timeCalls(state, cache, work, nothing, [&] {
      return vuroSLICdistC(0, seeds, kShift, side, w, h, blockWidth, blockSize, invwt, in.x.data(),
                           in.y.data(), in.l.data(), in.a.data(), in.b.data(), in.lp.data(),
                           in.ap.data(), in.bp.data(), bounds.data(), dist.data());
    });
  } else {
    namespace p = remote::dist_param;
    RemoteCall call(VURO_METHOD_SLIC_DIST_Q);
    call.scalar(p::seedStart, 0);
    call.scalar(p::seedStop, static_cast<uint32_t>(seeds));
    call.scalar(p::shiftFactor, static_cast<uint16_t>(kShift));
    call.scalar(p::offset, static_cast<uint32_t>(side));
    call.scalar(p::width, static_cast<uint32_t>(w));
    call.scalar(p::height, static_cast<uint32_t>(h));
    call.scalar(p::blockWidth, static_cast<uint32_t>(blockWidth));
    call.scalar(p::blockSize, static_cast<uint32_t>(blockSize));
    call.scalar(p::invwt_u16, invwt);
    call.sequence(p::kseedsx, in.x.data(), in.x.size());
    call.sequence(p::kseedsy, in.y.data(), in.y.size());
    call.sequence(p::kseedsl, in.l.data(), in.l.size());
    call.sequence(p::kseedsa, in.a.data(), in.a.size());
    call.sequence(p::kseedsb, in.b.data(), in.b.size());
    call.sequence(p::lvec_s16, in.lp.data(), in.lp.size());
    call.sequence(p::avec_s16, in.ap.data(), in.ap.size());
    call.sequence(p::bvec_s16, in.bp.data(), in.bp.size());
    call.sequence(p::blockBounds, bounds.data(), bounds.size());
    call.sequence(p::distvec, dist.data(), dist.size());
    timeCalls(state, cache, work, nothing, [&] { return call.invoke(); });
  }
  state.counters["seeds"] = seeds;
}

}  // namespace

void registerDistanceBenchmarks() {
  for (Path path : {Path::kExported, Path::kRemote}) {
    for (Size size : kSizes) {
      for (int side : {20, 10}) {
        for (Cache cache : {Cache::kWarm, Cache::kCold}) {
          const std::string name = std::string("SLICDist/") + pathName(path) + "/" + size.name() +
                                   "/S:" + std::to_string(side) + "/" + cacheName(cache);
          benchmark::RegisterBenchmark(name.c_str(), distances, path, size, side, cache)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
}

}  // namespace vuro::bench
