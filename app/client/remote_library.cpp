// Loads the product with dlopen and resolves its remote entry.
//
// A path given by the user is taken as a file path, never searched for. Otherwise the library is
// the one beside the running executable (all build outputs share one folder), found through
// /proc/self/exe so that it does not depend on the current folder or on LD_LIBRARY_PATH.
#include "client/remote_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>

namespace vuro::client {

std::string RemoteLibrary::besideExecutable() {
  std::array<char, 4096> buffer{};
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0)
    throw LoadError("cannot locate the running executable to find " + std::string(kFileName));
  std::string exe(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/" + kFileName;
}

namespace {

// dlopen searches the library path for a bare file name; a name the user gives means the
// file of that name in the current folder.
std::string asFilePath(const std::string &path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

RemoteLibrary::RemoteLibrary(const std::string &path)
    : path_(path.empty() ? besideExecutable() : asFilePath(path)) {
  // RTLD_NODELETE: see the destructor; RTLD_LOCAL keeps the product's symbols out of the
  // global namespace, since nothing else should bind to them.
  void *handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char *why = dlerror();
    throw LoadError("cannot load " + path_ + ": " + (why ? why : "unknown error"));
  }
  dlerror();
  void *symbol = dlsym(handle, kEntryName);
  if (!symbol) {
    throw LoadError(path_ + " has no entry " + kEntryName);
  }
  entry_ = reinterpret_cast<Entry>(symbol);
  // Looked up through the product's handle, so it is the variable of the compute services
  // the product itself is bound to.
  workerCount_ = static_cast<int32_t *>(dlsym(handle, "lumo_num_workers"));
  runOwnJobs_ = reinterpret_cast<RunOwnJobs>(dlsym(handle, "lumo_host_run_own_jobs"));
}

}  // namespace vuro::client
