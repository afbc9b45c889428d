// The constant blocks that the callers of the row kernel build in memory of their own before
// the first row of a block, and hand to every RGB2LAB_rowQ call of that block.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "vuro/color.h"

namespace vuro::lab {

inline constexpr std::size_t kCoefficientWords = 22;  // eleven constants, one copy per lane
inline constexpr std::size_t kScaleWords = 4;

struct RowConstants {
  std::array<uint32_t, kCoefficientWords> coeff;
  std::array<float, kScaleWords> scale;
};

inline RowConstants rowConstants() {
  RowConstants c;
  std::copy_n(rgb2labCoeffQ, kCoefficientWords, c.coeff.begin());
  std::copy_n(rgb2labScaleQ, kScaleWords, c.scale.begin());
  return c;
}

}  // namespace vuro::lab
