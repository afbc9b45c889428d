// The product library reached at run time: loaded with dlopen, its remote entry resolved by
// name. The application never links the product or the host platform libraries; the product
// brings those in itself through its RUNPATH, so one copy of each is shared by every user in
// the process.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vuro/remote.h"

namespace vuro::client {

// The library could not be found, loaded, or lacks the entry.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RemoteLibrary {
 public:
  using Entry = int32_t (*)(uint32_t scalars, RemoteArg *args);

  static constexpr const char *kFileName = "libvuroObjectSegmentation_skel.so";
  static constexpr const char *kEntryName = "vuroObjectSegmentation_skel_invoke";

  // An empty path loads the library that lies beside the running executable; any other is
  // a file path (a bare name means a file in the current folder, not a library search).
  explicit RemoteLibrary(const std::string &path = {});
  RemoteLibrary(const RemoteLibrary &) = delete;
  RemoteLibrary &operator=(const RemoteLibrary &) = delete;

  // The library is never unloaded: the compute services it pulls in keep pool threads for the
  // life of the process, and unmapping their code under them would crash.
  ~RemoteLibrary() = default;

  const std::string &path() const { return path_; }
  Entry entry() const { return entry_; }
  // The compute services' worker-count variable that the library's conversion reads, as
  // the product sees it; null when the platform does not define it.
  int32_t *conversionWorkerCount() const { return workerCount_; }
  // The compute services' switch that runs a thread's own jobs on it (lumo_host.h); null
  // when the services loaded have none.
  using RunOwnJobs = void (*)(int on);
  RunOwnJobs runOwnJobs() const { return runOwnJobs_; }

  // Where the library is looked for when no path is given.
  static std::string besideExecutable();

 private:
  std::string path_;
  Entry entry_ = nullptr;
  int32_t *workerCount_ = nullptr;
  RunOwnJobs runOwnJobs_ = nullptr;
};

}  // namespace vuro::client
