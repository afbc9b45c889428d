// Two separable passes over float copies of the picture, rows split over threads.
#include "superpixels/smoothing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vuro::superpixels {
namespace {

// The index that mirrored edges give position i of a line of n samples.
int mirror(int i, int n) {
  // The mirrored line repeats every 2n samples, and the remainder lets i lie more than a whole
  // line outside, as when the radius exceeds n. With n = 4, -1 becomes 7 and then 0, and 5 becomes
  // 2.
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// Weights are divided by their sum, so a flat area keeps its value despite the cut tails. Needs
// sigma > 0; sigma 1 gives radius 4 and nine weights.
std::vector<float> kernel(double sigma) {
  const int radius = static_cast<int>(4.0 * sigma + 0.5);
  std::vector<float> k(2 * static_cast<std::size_t>(radius) + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += std::exp(-0.5 * i * i / (sigma * sigma));
  for (int i = -radius; i <= radius; ++i) {
    k[static_cast<std::size_t>(i + radius)] =
        static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)) / sum);
  }
  return k;
}

// Returns only once every band is done, because the jthreads join when `team` is destroyed. Bands
// meet without gaps: 10 rows on 3 threads give 0-3, 3-6 and 6-10, the first run by the caller.
// Needs rows >= 1.
template <class F>
void inBands(int rows, int threads, F &&f) {
  const int bands = std::clamp(threads, 1, rows);
  std::vector<std::jthread> team;
  for (int b = 1; b < bands; ++b) {
    team.emplace_back([&, b] { f(rows * b / bands, rows * (b + 1) / bands); });
  }
  f(0, rows / bands);
}

}  // namespace

void gaussianSmooth(std::span<uint8_t> rgb, int width, int height, double sigma, int threads) {
  if (!std::isfinite(sigma) || sigma < 0) {
    throw std::invalid_argument("sigma must be a finite number >= 0");
  }
  // Past this point both sides are at least 1, which mirror's remainder and inBands' clamp rely
  // on.
  if (sigma == 0 || width < 1 || height < 1) return;
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<float> k = kernel(sigma);
  const int radius = static_cast<int>(k.size() / 2);
  const std::size_t row = 3 * static_cast<std::size_t>(width);
  std::vector<float> across(rgb.size());
  // Along the rows: from the bytes into floats.
  inBands(height, threads, [&](int y0, int y1) {
    // Mirrored columns are looked up once per band, shifted by radius so that column -radius is at
    // index 0.
    std::vector<int> at(static_cast<std::size_t>(width) + 2 * radius);
    for (int i = -radius; i < width + radius; ++i) at[i + radius] = mirror(i, width);
    for (int y = y0; y < y1; ++y) {
      const uint8_t *src = rgb.data() + row * y;
      float *dst = across.data() + row * y;
      for (int x = 0; x < width; ++x) {
        float s[3] = {0, 0, 0};
        for (int t = -radius; t <= radius; ++t) {
          const uint8_t *p = src + 3 * at[x + t + radius];
          const float w = k[t + radius];
          s[0] += w * p[0];
          s[1] += w * p[1];
          s[2] += w * p[2];
        }
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = s[c];
      }
    }
  });
  // Down the columns: from the floats back into bytes, a whole row at a time.
  inBands(height, threads, [&](int y0, int y1) {
    std::vector<float> sum(row);
    for (int y = y0; y < y1; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (int t = -radius; t <= radius; ++t) {
        // This may be another band's row, so the first pass must have finished entirely; writing
        // to rgb cannot disturb it.
        const float *src = across.data() + row * mirror(y + t, height);
        const float w = k[t + radius];
        for (std::size_t i = 0; i < row; ++i) sum[i] += w * src[i];
      }
      uint8_t *dst = rgb.data() + row * y;
      for (std::size_t i = 0; i < row; ++i) {
        // Clamped before the cast, since converting an out-of-range float to uint8_t is undefined.
        dst[i] = static_cast<uint8_t>(std::clamp(std::nearbyint(sum[i]), 0.0f, 255.0f));
      }
    }
  });
}

}  // namespace vuro::superpixels
