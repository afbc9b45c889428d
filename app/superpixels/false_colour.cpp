// A colour per label from a hash of the label alone: the same label has the same colour in
// every picture and every run, and neighbouring labels (consecutive numbers) differ.
#include <cstddef>

#include "superpixels/pictures.h"

namespace vuro::superpixels {

Colour labelColour(int32_t label) {
  uint64_t z = static_cast<uint64_t>(static_cast<uint32_t>(label)) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Kept away from black and white, so that every region stands out from the background.
  Colour c;
  for (int i = 0; i < 3; ++i) c[i] = static_cast<uint8_t>(40 + (z >> (16 * i)) % 176);
  return c;
}

std::vector<uint8_t> falseColour(std::span<const int32_t> labels, bool zeroBlack) {
  std::vector<uint8_t> rgb(3 * labels.size());
  const auto colourOf = [zeroBlack](int32_t v) {
    return zeroBlack && v == 0 ? Colour{0, 0, 0} : labelColour(v);
  };
  int32_t last = 0;
  Colour c = colourOf(0);
  for (std::size_t p = 0; p < labels.size(); ++p) {
    if (labels[p] != last) {
      last = labels[p];
      c = colourOf(last);
    }
    rgb[3 * p] = c[0];
    rgb[3 * p + 1] = c[1];
    rgb[3 * p + 2] = c[2];
  }
  return rgb;
}

}  // namespace vuro::superpixels
