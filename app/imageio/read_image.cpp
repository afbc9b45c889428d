// Picks the decoder from the file's signature: PNG files start with the 8 bytes
// 89 50 4E 47 0D 0A 1A 0A, JPEG files with the start-of-image marker FF D8 followed by the
// FF of the next marker; TIFF files with II or MM and 42 (BigTIFF: 43). The bytes read to tell
// the format are handed to the PNG and JPEG decoders, which go on from there; TIFF is read out
// of order, from any stream that can seek.
#include "imageio/read_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imageio/tiff_reader.h"

namespace vuro::imageio {

namespace {

std::atomic<std::size_t> budget{0};

std::size_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? std::size_t(pages) * std::size_t(pageSize) : SIZE_MAX;
}

std::string sizeText(std::size_t width, std::size_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::size_t decodeBudget() {
  const std::size_t set = budget.load();
  return set > 0 ? set : physicalMemory();
}

void setDecodeBudget(std::size_t bytes) {
  budget.store(bytes);
}

void checkDimensions(const std::string &path, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) {
    throw ImageError(path + ": image has no pixels (" + sizeText(width, height) + ")");
  }
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) {
    throw ImageError(path + ": image too large (" + sizeText(width, height) + "; the limit is " +
                     std::to_string(kMaxPixels) + " pixels)");
  }
  const std::size_t bytes = 3 * width * height, most = decodeBudget();
  if (bytes > most) {
    throw ImageError(path + ": image too large for memory (" + sizeText(width, height) + " takes " +
                     std::to_string(bytes) + " bytes decoded, 3 per pixel; " +
                     std::to_string(most) + " bytes are available)");
  }
}

void growForRows(const std::string &path, std::vector<uint8_t> &rgb, std::size_t width,
                 std::size_t height, std::size_t rows) {
  const std::size_t need = 3 * width * rows;
  if (need <= rgb.size()) return;
  const std::size_t whole = 3 * width * height;
  const std::size_t next = std::min(whole, std::max({need, 2 * rgb.size(), std::size_t{1} << 16}));
  try {
    rgb.resize(next);
  } catch (const std::bad_alloc &) {
    throw ImageError(path + ": out of memory decoding " + sizeText(width, height) + " pixels (" +
                     std::to_string(next) + " bytes wanted, 3 per pixel)");
  }
}

RgbImage readImage(std::FILE *stream, const std::string &name) {
  std::array<uint8_t, 8> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), stream);
  if (std::ferror(stream)) throw ImageError(name + ": cannot read: " + std::strerror(errno));
  const std::span<const uint8_t> read(head.data(), got);
  constexpr std::array<uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == kPng.size() && head == kPng) return readPng(stream, name, read);
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
    return readJpeg(stream, name, read);
  }
  // TIFF: byte order II or MM, then 42 (classic) or 43 (BigTIFF) in that order.
  const bool little = head[0] == 'I' && head[1] == 'I', big = head[0] == 'M' && head[1] == 'M';
  if (got >= 4 && ((little && head[3] == 0 && (head[2] == 42 || head[2] == 43)) ||
                   (big && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
    if (fseeko(stream, 0, SEEK_SET) != 0) {
      throw ImageError(name + ": TIFF is read out of order: give a file, not a pipe");
    }
    return readTiff(stream, name);
  }
  if (got == 0) throw ImageError(name + ": empty file");
  throw ImageError(name + ": unknown format (not a PNG, JPEG or TIFF file)");
}

std::optional<ImageSize> readImageSize(const std::string &path) {
  // Regular files only: a pipe or a FIFO is read once, by the decoder, and a FIFO opened and
  // closed here would end its writer's stream.
  // Opened without waiting for a writer, so that a FIFO put at the path after the look
  // stays unread too.
  struct stat st {};
  if (path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::unique_ptr<FILE, int (*)(FILE *)> f(fdopen(fd, "rb"), &std::fclose);
  if (!f) {
    close(fd);
    return std::nullopt;
  }
  // What the frame header of a JPEG may follow: application data (a preview, a profile) is
  // passed over unread, and the search ends after this many bytes.
  constexpr off_t kMostBeforeFrame = off_t{4} << 20;
  uint8_t b[24];
  auto read = [&](std::size_t n) { return std::fread(b, 1, n, f.get()) == n; };
  auto be16 = [&](int at) { return int64_t{b[at]} << 8 | b[at + 1]; };
  // A size the readers would refuse settles nothing: reading the image says why.
  auto sized = [](int64_t width, int64_t height) -> std::optional<ImageSize> {
    constexpr auto most = static_cast<int64_t>(kMaxPixels);
    if (width <= 0 || height <= 0 || width > most || height > most || width * height > most) {
      return std::nullopt;
    }
    return ImageSize{width, height};
  };
  if (!read(2)) return std::nullopt;
  if (b[0] == 0x89 && b[1] == 'P') {
    // The signature's other 6 bytes, then IHDR: its length (13), type, width and height.
    if (!read(22)) return std::nullopt;
    if (std::memcmp(b, "NG\r\n\x1a\n\0\0\0\x0dIHDR", 14) != 0) return std::nullopt;
    return sized(int64_t{b[14]} << 24 | int64_t{b[15]} << 16 | int64_t{b[16]} << 8 | b[17],
                 int64_t{b[18]} << 24 | int64_t{b[19]} << 16 | int64_t{b[20]} << 8 | b[21]);
  }
  if (b[0] != 0xff || b[1] != 0xd8) return std::nullopt;
  while (ftello(f.get()) < kMostBeforeFrame) {
    // A marker: FF, any number of FF fill bytes, the code.
    if (!read(1) || b[0] != 0xff) return std::nullopt;
    do {
      if (!read(1)) return std::nullopt;
    } while (b[0] == 0xff);
    const uint8_t code = b[0];
    if (code == 0x01 || (code >= 0xd0 && code <= 0xd7)) continue;  // no length follows
    if (code == 0xd8 || code == 0xd9 || code == 0xda || !read(2) || be16(0) < 2) {
      return std::nullopt;  // the data or the end before any frame header
    }
    const int64_t length = be16(0);
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC): precision, height, width.
    if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc) {
      if (length < 7 || !read(5)) return std::nullopt;
      return sized(be16(3), be16(1));
    }
    if (fseeko(f.get(), length - 2, SEEK_CUR) != 0) return std::nullopt;
  }
  return std::nullopt;
}

RgbImage readImage(const std::string &path) {
  if (path == "-") return readImage(stdin, path);
  // The decoders read in small pieces (a PNG chunk header, one 8 KiB data chunk, ...): with
  // stdio's 4 KiB buffer a 250 KB photograph took some 60 reads from the system. (The buffer
  // outlives the stream.)
  std::vector<char> buffer(std::size_t{64} << 10);
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  std::setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
  return readImage(f.get(), path);
}

}  // namespace vuro::imageio
