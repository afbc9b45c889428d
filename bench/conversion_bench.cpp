// RGB2LABQ: 8-bit BGRA to three float planes. Compulsory traffic per pixel: the 4 source bytes
// read and the 12 plane bytes written. The worker count goes to the exported call through
// local_num_workers and to the remote call through the platform's lumo_num_workers, from which
// the front-end sets local_num_workers itself.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_image.h"
#include "bench/remote_calls.h"
#include "bench/timing.h"
#include "lumo/lumo_skel.h"
#include "vuro/color.h"
#include "vuro/methods.h"

namespace vuro::bench {
namespace {

void conversion(benchmark::State &state, Path path, Size size, int32_t workers, Cache cache) {
  const BgraImage &image = benchImage(size.width, size.height);
  const std::size_t n = size.pixels();
  std::vector<float> l(n), a(n), b(n);
  const Work work{static_cast<double>(n), {4.0 * n, 12.0 * n}, static_cast<unsigned>(workers)};
  auto nothing = [] {};

  if (path == Path::kExported) {
    timeCalls(state, cache, work, nothing, [&] {
      local_num_workers = workers;
      return vuroRGB2LABu8f32C_fixed(image.pixels.data(), size.width, size.height, size.width,
                                     l.data(), a.data(), b.data());
    });
  } else {
    namespace p = remote::rgb_param;
    RemoteCall call(VURO_METHOD_RGB2LAB_Q);
    call.sequence(p::img, image.pixels.data(), image.pixels.size());
    call.scalar(p::srcWidth, size.width);
    call.scalar(p::srcHeight, size.height);
    call.scalar(p::srcStride, size.width);
    for (std::size_t unused : {p::m_lvec_in, p::m_avec_in, p::m_bvec_in}) {
      call.sequence(unused, static_cast<float *>(nullptr), 0);
    }
    call.sequence(p::m_lvec, l.data(), n);
    call.sequence(p::m_avec, a.data(), n);
    call.sequence(p::m_bvec, b.data(), n);
    timeCalls(state, cache, work, nothing, [&] {
      lumo_num_workers = workers;
      return call.invoke();
    });
  }
  state.counters["workers"] = workers;
}

}  // namespace

void registerConversionBenchmarks() {
  const auto all = static_cast<int32_t>(hardwareThreads());
  for (Path path : {Path::kExported, Path::kRemote}) {
    for (Size size : kSizes) {
      for (int32_t workers : {1, all}) {
        for (Cache cache : {Cache::kWarm, Cache::kCold}) {
          const std::string name = std::string("RGB2LAB/") + pathName(path) + "/" + size.name() +
                                   "/workers:" + std::to_string(workers) + "/" + cacheName(cache);
          benchmark::RegisterBenchmark(name.c_str(), conversion, path, size, workers, cache)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
}

}  // namespace vuro::bench
