// The client API of the remote interface: one typed call per method. Each builds the scalars
// word and the primary record of its method from the interface's method table, lists the
// buffers in the interface's order, delivers the call and turns a failed status into a CallError.
//
// A Client holds no state of its own beyond the library, the delivery mode and the number of
// jobs its colour conversions run, so any number of threads may call through one Client at
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "client/call_error.h"
#include "client/conversion_workers.h"
#include "client/delivery.h"
#include "client/remote_library.h"
#include "client/request.h"

namespace vuro::client {

// Method 0: per-seed counts and sums over a label map. stat_info receives 24 bytes per seed
// (count, sumL, sumA, sumB, sumX, sumY) and must arrive zeroed: the library adds into it.
struct StatArgs {
  std::span<const int32_t> labels{};
  std::span<const float> l{}, a{}, b{};
  uint32_t width = 0, height = 0, stride = 0;
  std::span<uint8_t> statInfo{};
  uint32_t numSeeds = 0;
};

// Method 1: a 4-byte-per-pixel image (blue, green, red, unused) to float Lab planes. The
// three in planes play no part in the conversion; they may be empty.
struct Rgb2LabArgs {
  std::span<const uint8_t> image{};
  uint32_t width = 0, height = 0, stride = 0;
  std::span<const float> lIn{}, aIn{}, bIn{};
  std::span<float> l{}, a{}, b{};
};

// Method 2: distance blocks for seeds [seedStart, seedStop). Seed arrays and outputs are
// indexed by absolute seed number, so calls for adjacent ranges fill one pair of arrays.
struct DistArgs {
  int32_t seedStart = 0, seedStop = 0;
  int16_t shiftFactor = 0;
  int32_t offset = 0, width = 0, height = 0, blockWidth = 0, blockSize = 0;
  uint16_t invwt = 0;
  std::span<const float> x{}, y{}, l{}, a{}, b{};
  std::span<const int16_t> lPlane{}, aPlane{}, bPlane{};
  std::span<int16_t> bounds{};
  std::span<uint16_t> dist{};
};

// The call as the framework carries it. Throws CallError with status 14 when a sequence is
// too long for the interface's 32-bit counts and lengths.
Request encode(const StatArgs &args);
Request encode(const Rgb2LabArgs &args);
Request encode(const DistArgs &args);

class Client {
 public:
  // conversionWorkers: the jobs each rgb2lab call runs on the platform's worker pool (at
  // most that many threads at once); 0 leaves the platform's own worker count.
  explicit Client(const RemoteLibrary &library, BufferMode mode = BufferMode::ZeroCopy,
                  int conversionWorkers = 0)
      : entry_(library.entry()),
        runOwnJobs_(library.runOwnJobs()),
        mode_(mode),
        gate_(ConversionWorkers::forWord(library.conversionWorkerCount())),
        conversionWorkers_(conversionWorkers) {}

  void computeStat(const StatArgs &args) const { run(encode(args)); }
  void rgb2lab(const Rgb2LabArgs &args) const {
    if (gate_ == nullptr || conversionWorkers_ <= 0) return run(encode(args));
    const ConversionWorkers::Lease lease(*gate_, conversionWorkers_);
    // One job: on this thread, with no hand-over to the pool and back.
    if (conversionWorkers_ == 1) return rgb2labHere(args);
    run(encode(args));
  }
  // While the returned lease lives, the platform runs each conversion as one job (where it
  // lets the count be set): for a run of rgb2labHere calls from threads of the caller's own.
  std::optional<ConversionWorkers::Lease> oneJobEach() const {
    if (gate_ == nullptr) return std::nullopt;
    return std::optional<ConversionWorkers::Lease>(std::in_place, *gate_, 1);
  }
  // The conversion's jobs run on the calling thread where the platform allows (else on its
  // pool), as many as the count in force: one while a oneJobEach() lease lives.
  void rgb2labHere(const Rgb2LabArgs &args) const {
    struct OwnJobs {
      RemoteLibrary::RunOwnJobs set;
      explicit OwnJobs(RemoteLibrary::RunOwnJobs s) : set(s) {
        if (set) set(1);
      }
      ~OwnJobs() {
        if (set) set(0);
      }
    } own(runOwnJobs_);
    run(encode(args));
  }
  void slicDist(const DistArgs &args) const { run(encode(args)); }

  // The raw status of a prepared call, for callers that look at statuses themselves.
  int32_t call(const Request &request) const { return deliver(mode_, entry_, request); }

  int conversionWorkers() const { return conversionWorkers_; }

 private:
  void run(const Request &request) const { throwUnlessOk(request.method, call(request)); }

  RemoteLibrary::Entry entry_;
  RemoteLibrary::RunOwnJobs runOwnJobs_;
  BufferMode mode_;
  ConversionWorkers *gate_;
  int conversionWorkers_;
};

}  // namespace vuro::client
