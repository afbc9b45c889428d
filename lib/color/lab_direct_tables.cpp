// The tables of the tuned converters, built once on first use from the standard tables and the
// portable routine, so that they hold exactly what the portable code computes. This file is
// built without processor-specific code generation, so the shared inline routines it uses are
// the portable ones.
#include "color/lab_direct_tables.h"

#include <array>
#include <cstddef>

#include "color/lab_fixed_point.h"
#include "vuro/color.h"

namespace vuro::lab {

const uint64_t *tristimulusTerms() {
  static const auto table = [] {
    std::array<uint64_t, 3 * kChannelValues> t{};
    const Term channels[3][3] = {
        {kXBlue, kYBlue, kZBlue}, {kXGreen, kYGreen, kZGreen}, {kXRed, kYRed, kZRed}};
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::size_t v = 0; v < kChannelValues; ++v) {
        const uint32_t linear = srgbLinearLUT[v];
        t[c * kChannelValues + v] = uint64_t{term(channels[c][0], linear)} |
                                    uint64_t{term(channels[c][1], linear)} << 16 |
                                    uint64_t{term(channels[c][2], linear)} << 32;
      }
    }
    return t;
  }();
  return table.data();
}

const uint16_t *responseTable() {
  static const auto table = [] {
    std::array<uint16_t, kOne + 2> t{};
    for (uint32_t v = 0; v <= kOne; ++v) t[v] = static_cast<uint16_t>(response(v, cubeRootLUT));
    return t;
  }();
  return table.data();
}

}  // namespace vuro::lab
