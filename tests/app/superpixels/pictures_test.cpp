// The boundary overlay and the mean-colour fill on small maps with known answers.
#include <gtest/gtest.h>

#include <vector>

#include "superpixels/pictures.h"

namespace vuro::superpixels {
namespace {

// Runs the two picture functions on 3-pixel-wide maps and compares the output bytes with values
// worked out by hand. Input bytes differ from their neighbours, so a shifted pixel or swapped
// channel shows up.
TEST(PicturesTest, BoundariesAreDrawnWhereTheRightOrLowerLabelDiffers) {
  // 0 0 1
  // 0 0 1
  // 2 2 2
  const std::vector<int32_t> labels = {0, 0, 1, 0, 0, 1, 2, 2, 2};
  std::vector<uint8_t> rgb(27);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
  const RgbView view{rgb.data(), 3, 3, 9};
  const std::vector<uint8_t> out = boundaryOverlay(view, labels, {200, 201, 202});
  // Pixel 1 has label 1 to its right, pixels 3 and 5 have label 2 below, pixel 4 has both. The
  // bottom row has nothing below and equal labels beside it, so it keeps its colours.
  const bool edge[9] = {false, true, false, true, true, true, false, false, false};
  for (int p = 0; p < 9; ++p) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t expected = edge[p] ? static_cast<uint8_t>(200 + c) : rgb[3 * p + c];
      EXPECT_EQ(out[3 * p + c], expected) << "pixel " << p << " channel " << c;
    }
  }
}

TEST(PicturesTest, EachSuperpixelTakesItsRoundedMeanColour) {
  const std::vector<int32_t> labels = {0, 0, 1, 1, 1, 2};
  const std::vector<uint8_t> rgb = {10, 20, 30, 11,  21,  31,            // label 0
                                    0,  0,  0,  255, 255, 255, 1, 2, 3,  // label 1
                                    7,  8,  9};                          // label 2
  // Rows of 4 pixels with 2 bytes of padding each: the stride is honoured.
  std::vector<uint8_t> padded;
  for (int y = 0; y < 2; ++y) {
    padded.insert(padded.end(), rgb.begin() + 9 * y, rgb.begin() + 9 * (y + 1));
    padded.push_back(99);
    padded.push_back(99);
  }
  // The stride 11 is 9 colour bytes plus the 2 of padding.
  const RgbView view{padded.data(), 3, 2, 11};
  const std::vector<uint8_t> out = meanColourFill(view, labels, 3);
  // Halves round up: label 0 has red (10 + 11) / 2 = 10.5, giving 11. Label 1 has red 256 / 3,
  // giving 85, and green 257 / 3, giving 86.
  const std::vector<uint8_t> expected = {11, 21, 31, 11, 21, 31, 85, 86, 86,
                                         85, 86, 86, 85, 86, 86, 7,  8,  9};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vuro::superpixels
