#include <windows.h>

#include <cstring>

#include "dll_loader.h"
#include "names.h"
#include "os.h"
#include "zipmaster.h"

const char* const TZipMaster::kDllName = "DelZip179.dll";

namespace {

// Where a library and the libraries it needs are looked for: the program's
// own folder and the system's, never the current folder (a translation
// pack's, when the player starts the program from there) nor PATH.
constexpr DWORD kByName = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
// For a library named by its full path, what it needs: its own folder and
// the system's.
constexpr DWORD kByPath = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// Loads a library without the system's error boxes for a damaged file.
HMODULE LoadQuietly(const std::string& name, DWORD search, DWORD* error) {
  DWORD old_mode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module = ::LoadLibraryExA(name.c_str(), nullptr, search);
  *error = module == nullptr ? ::GetLastError() : 0;
  ::SetThreadErrorMode(old_mode, nullptr);
  return module;
}

}  // namespace

void* TZipLibrary::Export(void* handle, const char* name) {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle), name);
  void* out = nullptr;
  static_assert(sizeof out == sizeof address);
  std::memcpy(&out, &address, sizeof out);
  return out;
}

void TZipLibrary::Release(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }

// With DLLDirectory set, that folder's file; otherwise (or when it has none)
// the bare name in the program's own folder, then in the system's.
TZipLibraryLoad TZipLibrary::Load(const std::string& dll_directory, std::string* where) {
  if (loaded()) return TZipLibraryLoad::kLoaded;
  DWORD error = 0;
  if (!dll_directory.empty()) {
    std::string path = zipcore::ResolvePath(dll_directory);
    if (!zipcore::IsSeparator(path.back())) path.push_back('\\');
    path += TZipMaster::kDllName;
    if (zipcore::PathExists(path)) {
      *where = path;
      HMODULE module = LoadQuietly(path, kByPath, &error);
      return module == nullptr ? TZipLibraryLoad::kBad : Bind(module);
    }
  }
  *where = TZipMaster::kDllName;
  HMODULE module = LoadQuietly(TZipMaster::kDllName, kByName, &error);
  if (module != nullptr) return Bind(module);
  // Found, but not loadable (damaged, or built for another machine).
  bool found = error != ERROR_MOD_NOT_FOUND && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  return found ? TZipLibraryLoad::kBad : TZipLibraryLoad::kNotFound;
}
