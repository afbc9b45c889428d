// The header is a Python dict literal padded with spaces to a multiple of 64 bytes,
// newline last, after the magic string, the version and the header's length.
#include "imageio/npy_writer.h"

#include <bit>
#include <cstdio>
#include <string>

#include "imageio/atomic_file.h"
#include "imageio/image.h"

namespace vuro::imageio {

// Only fills and closes the temporary; the final name changes when the caller commits, so several
// outputs can be held back together.
void writeNpyInt32(AtomicFile &out, int width, int height, std::span<const int32_t> values) {
  const std::string &path = out.path();
  static_assert(std::endian::native == std::endian::little, "'<i4' is written as stored");
  // The signs are tested first: a negative int cast to size_t would become a huge factor. Empty
  // arrays are refused too.
  if (width <= 0 || height <= 0 ||
      values.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw ImageError(path + ": array size does not match its values");
  }
  // Height comes first, as the values lie row after row (fortran_order False).
  std::string header = "{'descr': '<i4', 'fortran_order': False, 'shape': (" +
                       std::to_string(height) + ", " + std::to_string(width) + "), }";
  constexpr std::size_t kPrefix = 10;  // magic (6), version (2), header length (2)
  // Rounds up with room for the newline: a 2 x 3 array has 59 characters of dict, so (10 + 59 + 1
  // + 63) / 64 * 64 = 128, filled with 58 spaces.
  const std::size_t total = (kPrefix + header.size() + 1 + 63) / 64 * 64;
  header.append(total - kPrefix - header.size() - 1, ' ');
  header += '\n';
  const auto length = static_cast<uint16_t>(header.size());
  // Length is stored low byte first: 118 gives 118, 0.
  const char prefix[kPrefix] = {'\x93',
                                'N',
                                'U',
                                'M',
                                'P',
                                'Y',
                                1,
                                0,
                                static_cast<char>(length & 0xff),
                                static_cast<char>(length >> 8)};
  std::fwrite(prefix, 1, kPrefix, out.stream());
  std::fwrite(header.data(), 1, header.size(), out.stream());
  std::fwrite(values.data(), sizeof(int32_t), values.size(), out.stream());
  out.close();  // reports any failed write
}

void writeNpyInt32(const std::string &path, int width, int height,
                   std::span<const int32_t> values) {
  // If the inner call throws, commit is never reached and the destructor of the AtomicFile cleans
  // up.
  writeAtomically(path, [&](AtomicFile &out) { writeNpyInt32(out, width, height, values); });
}

}  // namespace vuro::imageio
