// Tables that let a tuned converter replace arithmetic by one read, built from the two
// standard tables so that they give exactly the same integers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::lab {

// The three matrix terms of each channel value, X | Y << 16 | Z << 32 (6 KB): entries 0..255
// for blue, 256..511 for green, 512..767 for red. The terms are the shifted products of the
// linear value, so the sum of a pixel's three entries holds its X, Y and Z in the same fields;
// no field carries into the next, as X and Y stay below 32768 and Z at most 32768.
inline constexpr std::size_t kChannelValues = 256;
const uint64_t *tristimulusTerms();

// f(t) for every t = 0..32768 (64 KB): the interpolation of cubeRootLUT for t >= 291, the
// straight segment below. One entry more (0) lets a 4-byte read of t = 32768 stay inside.
const uint16_t *responseTable();

}  // namespace vuro::lab
