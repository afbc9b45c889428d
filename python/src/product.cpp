// Finds the product beside this module with dladdr, and the float reference in it by name.
#include "python/src/product.h"

#include <dlfcn.h>

namespace vuro::python {
namespace {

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
}

const Product &Product::get() {
  // Never destroyed: the library stays loaded for the life of the process (see
  // RemoteLibrary), and Python may tear modules down in any order at exit.
  static const Product *product = new Product(besideThisModule());
  return *product;
}

}  // namespace vuro::python
