/*
 * Opens the library with dlopen, by full path and then by bare name, and passes the handle to
 * Bind, which keeps or closes it.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "dll_loader.h"
#include "names.h"
#include "os.h"
#include "zipmaster.h"

const char* const TZipMaster::kDllName = "libDelZip179.so";

void* TZipLibrary::Export(void* handle, const char* name) { return ::dlsym(handle, name); }

void TZipLibrary::Release(void* handle) { ::dlclose(handle); }

TZipLibraryLoad TZipLibrary::Load(const std::string& dll_directory, std::string* where) {
  if (loaded()) return TZipLibraryLoad::kLoaded;
  std::string folder = dll_directory.empty() ? zipcore::ExecutableFolder() : zipcore::ResolvePath(dll_directory);
  if (!folder.empty()) {
    std::string path = folder;
    if (path.back() != '/') path.push_back('/');
    path += TZipMaster::kDllName;
    // A file that exists here settles the result: if it fails to load, the system search is not
    // tried.
    if (::access(path.c_str(), F_OK) == 0) {
      *where = path;
      // RTLD_NOW makes unresolved functions fail here instead of at their first call.
      void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      return handle == nullptr ? TZipLibraryLoad::kBad : Bind(handle);
    }
  }
  *where = TZipMaster::kDllName;
  void* handle = ::dlopen(TZipMaster::kDllName, RTLD_NOW | RTLD_LOCAL);
  return handle == nullptr ? TZipLibraryLoad::kNotFound : Bind(handle);
}
