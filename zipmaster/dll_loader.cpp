#include <cstring>

#include "dll_loader.h"

namespace {

constexpr int kMinVersion = 179;
constexpr int kMaxVersion = 300;

// An export's address as the function it is; POSIX guarantees the
// conversion, the language only tolerates it.
template <typename Fn>
Fn AsFunction(void* address) {
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

}  // namespace

TZipLibraryLoad TZipLibrary::Bind(void* handle) {
  auto version = AsFunction<int (*)()>(Export(handle, "DZ_Version"));
  auto add = AsFunction<int (*)(const DZAddRequest*)>(Export(handle, "DZ_Add"));
  int v = version != nullptr && add != nullptr ? version() : 0;
  if (v < kMinVersion || v > kMaxVersion) {
    Release(handle);
    return TZipLibraryLoad::kBad;
  }
  handle_ = handle;
  add_ = add;
  plan_ = AsFunction<int (*)(const DZAddRequest*)>(Export(handle, "DZ_Plan"));
  version_ = v;
  return TZipLibraryLoad::kLoaded;
}

void TZipLibrary::Unload() {
  if (handle_ == nullptr) return;
  Release(handle_);
  handle_ = nullptr;
  add_ = nullptr;
  plan_ = nullptr;
  version_ = 0;
}
