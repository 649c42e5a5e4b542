// A byte vector whose resize() leaves new bytes uninitialised: buffers that
// are about to be filled by a read need not be zeroed first (for a large
// directory, zeroing cost as much as reading).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zipcore {

template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <typename U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators must be
  // Value-initialisation (resize) becomes default-initialisation: nothing.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

}  // namespace zipcore
