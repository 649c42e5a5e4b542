// Loading the companion library by name for an add, and releasing it.
//
// The library is looked for first in one folder (DLLDirectory when set,
// otherwise the folder of the running executable, as Windows does for a
// program's own DLLs), then through the system's library search: on Linux
// its usual one, on Windows the system folder alone, never the current
// folder or PATH (a translation pack's folder can be either).
// dll_loader.cpp checks what was loaded; dll_loader_posix.cpp and
// dll_loader_win32.cpp find and load it.
#pragma once

#include <string>

#include "delzip.h"

enum class TZipLibraryLoad {
  kLoaded,
  kNotFound,  // no such file in the folder, and the system search found none
  kBad,       // found, but it does not load, lacks an export or reports a
              // version outside 179..300
};

class TZipLibrary {
 public:
  TZipLibrary() = default;
  ~TZipLibrary() { Unload(); }
  TZipLibrary(const TZipLibrary&) = delete;
  TZipLibrary& operator=(const TZipLibrary&) = delete;

  // Loads the library unless it is loaded already. dll_directory may be
  // empty. On kBad, *where names the file that failed (a full path, or the
  // bare name when the system search found it).
  TZipLibraryLoad Load(const std::string& dll_directory, std::string* where);
  void Unload();
  bool loaded() const { return handle_ != nullptr; }

  // DZ_Add of the loaded library.
  int Add(const DZAddRequest& request) const { return add_(&request); }
  // Whether the loaded library has DZ_Plan, and DZ_Plan itself.
  bool can_plan() const { return plan_ != nullptr; }
  int Plan(const DZAddRequest& request) const { return plan_(&request); }
  // Whether the loaded library can give packages back (DZ_Restore and
  // DZ_PlanRestore), and the two themselves.
  bool can_restore() const { return restore_ != nullptr && plan_restore_ != nullptr; }
  int Restore(const DZRestoreRequest& request) const { return restore_(&request); }
  int PlanRestore(const DZRestoreRequest& request) const { return plan_restore_(&request); }
  // Whether the loaded library keeps a state of the package for its
  // caller (DZ_Recover, DZ_Finish, DZ_Held and DZ_HeldEntry), and those.
  bool can_hold() const {
    return recover_ != nullptr && finish_ != nullptr && held_ != nullptr && held_entry_ != nullptr;
  }
  int Recover(const DZPackageRequest& request) const { return recover_(&request); }
  int Finish(const DZPackageRequest& request) const { return finish_(&request); }
  int Held(const DZState* state, DZHeldPackage* package) const { return held_(state, package); }
  int HeldEntry(const DZState* state, uint64_t index, DZHeldEntry* entry) const {
    return held_entry_(state, index, entry);
  }
  // What the loaded library's DZ_Version reported.
  int version() const { return version_; }

 private:
  // Takes a loaded library when it has both DZ_Version and DZ_Add and
  // reports a version this component accepts (DZ_Plan, DZ_Restore,
  // DZ_PlanRestore and the state's calls are optional);
  // releases it otherwise.
  TZipLibraryLoad Bind(void* handle);
  // The system's side: an export's address (nullptr when missing), and
  // releasing a library.
  static void* Export(void* handle, const char* name);
  static void Release(void* handle);

  void* handle_ = nullptr;
  int (*add_)(const DZAddRequest*) = nullptr;
  int (*plan_)(const DZAddRequest*) = nullptr;
  int (*restore_)(const DZRestoreRequest*) = nullptr;
  int (*plan_restore_)(const DZRestoreRequest*) = nullptr;
  int (*recover_)(const DZPackageRequest*) = nullptr;
  int (*finish_)(const DZPackageRequest*) = nullptr;
  int (*held_)(const DZState*, DZHeldPackage*) = nullptr;
  int (*held_entry_)(const DZState*, uint64_t, DZHeldEntry*) = nullptr;
  int version_ = 0;
};
