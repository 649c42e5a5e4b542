// Buffers for a package's directory and its decoded records, which for a
// large package run to tens of megabytes and are filled once per read.
//
// Two costs dominate such a buffer, not the copying: zeroing it before a
// read fills it anyway, and faulting in its pages one by one (a directory of
// 200,000 entries takes some 6,000 pages, and on a virtual machine each fault
// costs microseconds). So a ByteBuffer's resize() leaves new bytes
// uninitialised, and buffers of 256 KiB or more are mapped on huge page
// boundaries, asked for huge pages while the system has them free, and kept
// for the next buffer of their size (AllocateLarge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace zipcore {

// Memory for a buffer of `bytes` bytes: from the heap below 256 KiB, else
// mapped by itself on a huge page boundary. Throws
// std::bad_alloc when there is none. FreeLarge takes the same size back.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* p, size_t bytes);

template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators must be
  T* allocate(size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
struct NoInitAllocator : LargeAllocator<T> {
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
template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace zipcore
