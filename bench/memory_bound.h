// The memory-bandwidth bound of a kernel on this machine: how long its compulsory traffic takes
// at the best read, write and copy bandwidth that plain loops reach over buffers far larger
// than the caches. A kernel cannot beat the bound; its time divided by the bound says how much
// of the memory system it leaves unused.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace vuro::bench {

// Bytes per second. Copy counts the bytes read plus the bytes written.
struct Bandwidth {
  double read = 0;
  double write = 0;
  double copy = 0;
};

// Measures once per thread count, over buffers of `bytes` each, and keeps the results for
// bound(); each figure is the best of `repetitions` passes.
void measureBandwidth(std::span<const unsigned> threadCounts, std::size_t bytes, int repetitions);
const Bandwidth &bandwidth(unsigned threads);
// The measurements as text, one line per thread count and variant, for the run's context.
std::string bandwidthReport();

// Seconds that `readBytes` and `writtenBytes` take at least with `threads` threads:
// max(read / read bandwidth, written / write bandwidth, all / copy bandwidth).
double boundSeconds(double readBytes, double writtenBytes, unsigned threads);

// Evicts the benchmark's data from every cache level by reading, with one thread per hardware
// thread, a buffer a few times the size of the last-level cache. Reads only, so no dirty line
// of the flush buffer is written back later, inside a timed call.
void flushCaches();

unsigned hardwareThreads();

}  // namespace vuro::bench
