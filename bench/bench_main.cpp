// The benchmark program: measures the memory bandwidth first, with one thread, three threads
// (the statistics kernel's bands) and every hardware thread, then runs the kernel benchmarks,
// whose bound figures use these measurements of the same run.
//
// Options besides Google Benchmark's own:
//   --image=PATH          photograph the benchmark images are scaled from
//   --bandwidth_mib=N     size of each bandwidth buffer (default 1024)
//   --bandwidth_passes=N  passes per bandwidth figure, the best one kept (default 5)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_image.h"
#include "bench/memory_bound.h"

namespace {

struct Options {
  std::size_t bandwidthMiB = 1024;
  int bandwidthPasses = 5;
};

// Takes this program's options out of argv, leaving the rest to Google Benchmark.
Options takeOptions(int &argc, char **argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view prefix) -> const char * {
      return arg.substr(0, prefix.size()) == prefix ? argv[i] + prefix.size() : nullptr;
    };
    if (const char *v = value("--image=")) {
      vuro::bench::setSourceImage(v);
    } else if (const char *v = value("--bandwidth_mib=")) {
      options.bandwidthMiB = std::strtoul(v, nullptr, 10);
    } else if (const char *v = value("--bandwidth_passes=")) {
      options.bandwidthPasses = std::atoi(v);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace vuro::bench;
  const Options options = takeOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  try {
    const std::vector<unsigned> threadCounts = {1, 3, hardwareThreads()};
    measureBandwidth(threadCounts, options.bandwidthMiB << 20, options.bandwidthPasses);
    std::fprintf(stderr, "memory bandwidth, %zu MiB buffers, best of %d passes:\n%s",
                 options.bandwidthMiB, options.bandwidthPasses, bandwidthReport().c_str());
    for (unsigned threads : threadCounts) {
      const Bandwidth &bw = bandwidth(threads);
      std::ostringstream text;
      text.precision(4);
      text << "read " << bw.read / 1e9 << " GB/s, write " << bw.write / 1e9 << " GB/s, copy "
           << bw.copy / 1e9 << " GB/s";
      benchmark::AddCustomContext("bandwidth_" + std::to_string(threads) + "t", text.str());
    }
    benchmark::AddCustomContext("image", sourceImagePath());

    registerConversionBenchmarks();
    registerStatisticsBenchmarks();
    registerDistanceBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vuro_bench: %s\n", e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
