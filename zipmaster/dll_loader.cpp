/*
 * Accepts or rejects a library that Load has just opened, and drops it again. Bind takes over the
 * handle: it keeps it on kLoaded and releases it on kBad, so its caller must not release it as
 * well. Missing optional exports stay null, to be tested with the can_ methods before use.
 */
#include "dll_loader.h"
#include "os.h"

namespace {

constexpr int kMinVersion = 179;
constexpr int kMaxVersion = 300;

}  // namespace

TZipLibraryLoad TZipLibrary::Bind(void* handle) {
  auto version = zipcore::AsFunction<int (*)()>(Export(handle, "DZ_Version"));
  auto add = zipcore::AsFunction<int (*)(const DZAddRequest*)>(Export(handle, "DZ_Add"));
  // Without both exports the version counts as 0, which the range test below refuses.
  int v = version != nullptr && add != nullptr ? version() : 0;
  if (v < kMinVersion || v > kMaxVersion) {
    Release(handle);
    return TZipLibraryLoad::kBad;
  }
  handle_ = handle;
  add_ = add;
  plan_ = zipcore::AsFunction<int (*)(const DZAddRequest*)>(Export(handle, "DZ_Plan"));
  restore_ = zipcore::AsFunction<int (*)(const DZRestoreRequest*)>(Export(handle, "DZ_Restore"));
  plan_restore_ = zipcore::AsFunction<int (*)(const DZRestoreRequest*)>(Export(handle, "DZ_PlanRestore"));
  recover_ = zipcore::AsFunction<int (*)(const DZPackageRequest*)>(Export(handle, "DZ_Recover"));
  finish_ = zipcore::AsFunction<int (*)(const DZPackageRequest*)>(Export(handle, "DZ_Finish"));
  held_ = zipcore::AsFunction<int (*)(const DZState*, DZHeldPackage*)>(Export(handle, "DZ_Held"));
  held_entry_ = zipcore::AsFunction<int (*)(const DZState*, uint64_t, DZHeldEntry*)>(Export(handle, "DZ_HeldEntry"));
  version_ = v;
  return TZipLibraryLoad::kLoaded;
}

void TZipLibrary::Unload() {
  // Makes a repeated call, or the destructor after Unload, do nothing.
  if (handle_ == nullptr) return;
  Release(handle_);
  handle_ = nullptr;
  // The pointers lead into the released library, so each is cleared; this also turns the can_
  // methods false.
  add_ = nullptr;
  plan_ = nullptr;
  restore_ = nullptr;
  plan_restore_ = nullptr;
  recover_ = nullptr;
  finish_ = nullptr;
  held_ = nullptr;
  held_entry_ = nullptr;
  version_ = 0;
}
