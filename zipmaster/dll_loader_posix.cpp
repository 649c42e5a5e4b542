#include <dlfcn.h>
#include <unistd.h>

#include <array>

#include "dll_loader.h"
#include "names.h"
#include "zipmaster.h"

const char* const TZipMaster::kDllName = "libDelZip179.so";

namespace {

// The folder of the running executable, or "" when it cannot be told.
std::string ExecutableFolder() {
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string exe(buf.data(), static_cast<size_t>(n));
  size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

void* TZipLibrary::Export(void* handle, const char* name) { return ::dlsym(handle, name); }

void TZipLibrary::Release(void* handle) { ::dlclose(handle); }

TZipLibraryLoad TZipLibrary::Load(const std::string& dll_directory, std::string* where) {
  if (loaded()) return TZipLibraryLoad::kLoaded;
  std::string folder = dll_directory.empty() ? ExecutableFolder() : zipcore::ResolvePath(dll_directory);
  if (!folder.empty()) {
    std::string path = folder;
    if (path.back() != '/') path.push_back('/');
    path += TZipMaster::kDllName;
    if (::access(path.c_str(), F_OK) == 0) {
      *where = path;
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      return handle == nullptr ? TZipLibraryLoad::kBad : Bind(handle);
    }
  }
  *where = TZipMaster::kDllName;
  void* handle = ::dlopen(TZipMaster::kDllName, RTLD_NOW | RTLD_LOCAL);
  return handle == nullptr ? TZipLibraryLoad::kNotFound : Bind(handle);
}
