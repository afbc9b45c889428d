// Inputs that are not plain files, and files built to make a reader spend far more memory or
// time than their size suggests: the reader reads every input once, front to back, and its
// memory and work stay bounded by the image, whatever a header claims.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "imageio/read_image.h"
#include "tests/app/imageio/child_read.h"
#include "tests/app/imageio/test_files.h"

namespace vuro::imageio {
namespace {

using test::fs::path;

class HostileInput : public ::testing::Test {
 protected:
  path dir = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { test::fs::remove_all(dir); }

  // A small PNG and JPEG and what they decode to as plain files.
  void makeSamples() {
    const int w = 37, h = 21;
    std::mt19937 rng(7);
    std::vector<uint8_t> rgb(3 * w * h);
    for (auto &b : rgb) b = static_cast<uint8_t>(rng());
    test::makePng(dir / "s.png", w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
    test::makeJpeg(dir / "s.jpg", w, h, 3, rgb, 90);
  }
};

// Writes `bytes` into the write end of a pipe on another thread, then closes it.
std::thread feed(int fd, std::vector<uint8_t> bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
}

TEST_F(HostileInput, PipesFifosAndStandardInputReadLikeFiles) {
  makeSamples();
  for (const char *name : {"s.png", "s.jpg"}) {
    const std::vector<uint8_t> bytes = test::readBytes(dir / name);
    const RgbImage expected = readImage((dir / name).string());
    {  // a pipe by its /dev/fd name, as a shell's <(...) gives it
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::thread writer = feed(fds[1], bytes);
      const std::string fdPath = "/dev/fd/" + std::to_string(fds[0]);
      EXPECT_FALSE(readImageSize(fdPath)) << name;  // takes nothing from the stream
      RgbImage got;
      EXPECT_NO_THROW(got = readImage(fdPath)) << name;
      writer.join();
      close(fds[0]);
      EXPECT_EQ(got.rgb, expected.rgb) << name;
    }
    {  // a FIFO, which has one writer: a second open would wait for ever
      const path fifo = dir / "fifo";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) feed(fd, bytes).join();
      });
      EXPECT_FALSE(readImageSize(fifo.string())) << name;  // does not open it either
      RgbImage got;
      EXPECT_NO_THROW(got = readImage(fifo.string())) << name;
      writer.join();
      test::fs::remove(fifo);
      EXPECT_EQ(got.rgb, expected.rgb) << name;
    }
    {  // "-": standard input, here a pipe
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const int savedStdin = dup(STDIN_FILENO);
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      std::thread writer = feed(fds[1], bytes);
      RgbImage got;
      EXPECT_NO_THROW(got = readImage("-")) << name;
      writer.join();
      dup2(savedStdin, STDIN_FILENO);
      close(savedStdin);
      clearerr(stdin);
      EXPECT_EQ(got.rgb, expected.rgb) << name;
    }
  }
}

TEST_F(HostileInput, AStreamThatFailsNamesItsError) {
  // A folder opens for reading but every read fails with EISDIR.
  try {
    readImage(dir.string());
    ADD_FAILURE() << "a folder was read";
  } catch (const ImageError &e) {
    EXPECT_EQ(std::string(e.what()), dir.string() + ": cannot read: Is a directory");
  }
}

std::vector<uint8_t> pngStart() {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  test::appendChunk(out, "IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 8, 2, 0, 0, 0});
  return out;
}

// The rest of a valid 4x4 RGB picture: its pixel data and the end chunk.
void appendPixels(std::vector<uint8_t> &out) {
  std::vector<uint8_t> raw(4 * (1 + 12), 0x40);
  for (int y = 0; y < 4; ++y) raw[13 * y] = 0;  // filter byte: none
  std::vector<uint8_t> z(compressBound(static_cast<uLong>(raw.size())));
  uLongf n = static_cast<uLongf>(z.size());
  compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(n);
  test::appendChunk(out, "IDAT", z);
  test::appendChunk(out, "IEND", {});
}

// A chunk whose zlib stream of a few hundred bytes inflates to `inflated` bytes.
std::vector<uint8_t> deflateBomb(const std::vector<uint8_t> &prefix, std::size_t inflated) {
  std::vector<uint8_t> zeros(inflated, 0);
  std::vector<uint8_t> z(compressBound(static_cast<uLong>(inflated)));
  uLongf n = static_cast<uLongf>(z.size());
  compress2(z.data(), &n, zeros.data(), static_cast<uLong>(inflated), 9);
  std::vector<uint8_t> data = prefix;
  data.insert(data.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
  return data;
}

TEST_F(HostileInput, PngChunksCannotClaimMoreMemoryThanTheImage) {
  const long baseline = test::readInChild(test::pngHeaderOnly(4, 4)).peakMb;
  ASSERT_GE(baseline, 0);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int outcome;  // 1 read, 0 refused
  };
  std::vector<Case> cases;
  for (const char *type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "eXIf", "prVt"}) {
    std::vector<uint8_t> b = pngStart();
    test::appendChunk(b, type, {'a', 'b', 'c'}, 0x7fffffff);  // says 2 GB, has 3 bytes
    cases.push_back({type, b, 0});
  }
  {
    std::vector<uint8_t> b = pngStart();
    test::appendChunk(b, "zTXt", deflateBomb({'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}, 200 << 20));
    appendPixels(b);
    cases.push_back({"zTXt inflating to 200 MB", b, 1});
  }
  {
    std::vector<uint8_t> b = pngStart();
    test::appendChunk(b, "iCCP", deflateBomb({'p', 0, 0}, 200 << 20));
    appendPixels(b);
    cases.push_back({"iCCP inflating to 200 MB", b, 1});
  }
  {
    std::vector<uint8_t> b = pngStart();
    for (int i = 0; i < 5000; ++i) test::appendChunk(b, "tEXt", {'k', 0, 'v'});
    appendPixels(b);
    cases.push_back({"5000 text chunks", b, 1});
  }
  for (const Case &c : cases) {
    const test::ChildRead r = test::readInChild(c.bytes);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    EXPECT_LT(r.peakMb, baseline + 32) << c.what << ": " << r.peakMb << " MB against " << baseline;
  }
}

TEST_F(HostileInput, AJpegWithTooManyScansIsRefused) {
  test::makeProgressiveJpeg(dir / "most.jpg", 64, 48, kMaxJpegScans);
  test::makeProgressiveJpeg(dir / "more.jpg", 64, 48, kMaxJpegScans + 1);
  test::makeProgressiveJpeg(dir / "thousands.jpg", 64, 48, 704);
  const RgbImage most = readImage((dir / "most.jpg").string());
  EXPECT_EQ(most.width, 64);
  EXPECT_EQ(most.height, 48);
  for (const char *name : {"more.jpg", "thousands.jpg"}) {
    const std::string p = (dir / name).string();
    try {
      readImage(p);
      ADD_FAILURE() << name << " was read";
    } catch (const ImageError &e) {
      EXPECT_EQ(std::string(e.what()),
                p + ": JPEG has more than 256 scans (refused: decoding it would take too long)");
    }
  }
}

}  // namespace
}  // namespace vuro::imageio
