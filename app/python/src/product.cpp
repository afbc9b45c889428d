// Finds the product beside this module with dladdr, and the float reference in it by name;
// keeps forked children from waiting for a worker pool they do not have.
#include "python/src/product.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>

namespace vuro::python {
namespace {

std::atomic<bool> poolUsed{false};
std::atomic<bool> forkedAfterUse{false};

void inForkedChild() {
  forkedAfterUse = poolUsed.load();
}

std::string besideThisModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void *>(&besideThisModule), &info) == 0 || !info.dli_fname) {
    throw client::LoadError("cannot locate the vuro module's own file to find " +
                            std::string(client::RemoteLibrary::kFileName));
  }
  const std::string self = info.dli_fname;
  const auto slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
  return folder + "/" + client::RemoteLibrary::kFileName;
}

}  // namespace

Product::Product(const std::string &path) : library_(path), client_(library_) {
  // The remote-call layer loaded the library already; this only takes another reference
  // to reach an exported function that is not a remote method.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void *symbol = handle ? dlsym(handle, "vuroRGB2LABu8f32C") : nullptr;
  if (!symbol) throw client::LoadError(path + " has no function vuroRGB2LABu8f32C");
  reference_ = reinterpret_cast<Reference>(symbol);
  pthread_atfork(nullptr, nullptr, inForkedChild);
}

const client::RemoteLibrary &Product::pooledLibrary(const char *caller) const {
  if (forkedAfterUse) {
    throw std::runtime_error(std::string(caller) +
                             " cannot run in a process forked after vuro had run in its "
                             "parent: the library's worker threads do not survive fork. Use "
                             "multiprocessing's 'spawn' or 'forkserver' start method, or fork "
                             "the workers before the parent first calls vuro");
  }
  poolUsed = true;
  return library_;
}

const Product &Product::get() {
  // Never destroyed: the library stays loaded for the life of the process (see
  // RemoteLibrary), and Python may tear modules down in any order at exit.
  static const Product *product = new Product(besideThisModule());
  return *product;
}

}  // namespace vuro::python
