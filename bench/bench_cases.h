// The benchmark matrix: image sizes, and the two ways into each kernel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vuro::bench {

struct Size {
  uint32_t width;
  uint32_t height;
  std::size_t pixels() const { return std::size_t{width} * height; }
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

inline constexpr std::array<Size, 3> kSizes = {{{640, 480}, {1920, 1080}, {3840, 2160}}};

// Exported: the kernel's exported C function, called directly. Remote: the same work through
// the remote entry, with its call checks and the method front-end around the kernel.
enum class Path { kExported, kRemote };

inline const char *pathName(Path path) {
  return path == Path::kRemote ? "remote" : "exported";
}

void registerConversionBenchmarks();
void registerStatisticsBenchmarks();
void registerDistanceBenchmarks();

}  // namespace vuro::bench
