// Large buffers on POSIX: mapped on huge page boundaries, asked for huge
// pages while the system has them free, and kept for the next buffer of
// their size (byte_buffer.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "byte_buffer.h"

namespace zipcore {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMappedFrom = size_t{256} << 10;  // smaller buffers come from the heap
constexpr size_t kSmallPage = 4096;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14's MADV_POPULATE_WRITE, for older headers
#endif

size_t RoundToHugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Mappings given back, kept for the next buffer of their size: a run that
// reads one directory after another then faults nothing in again. Bounded,
// and given back to the system when the program (or the library) is unloaded.
class MappingCache {
 public:
  ~MappingCache() {
    for (const Mapping& m : kept_) munmap(m.at, m.length);
  }
  void* Take(size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].length == length) {
        void* at = kept_[i].at;
        kept_total_ -= length;
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        return at;
      }
    }
    return nullptr;
  }
  void Give(void* at, size_t length) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_.size() < kMaxKept && kept_total_ + length <= kMaxBytes) {
        kept_.push_back({at, length});
        kept_total_ += length;
        return;
      }
    }
    munmap(at, length);
  }

 private:
  struct Mapping {
    void* at;
    size_t length;
  };
  static constexpr size_t kMaxKept = 16;
  static constexpr size_t kMaxBytes = size_t{128} << 20;
  std::mutex mutex_;
  std::vector<Mapping> kept_;
  size_t kept_total_ = 0;
};

// Whether the system has free 2 MiB blocks for twice `length` bytes and
// 64 MiB more (others take them too), as /proc/buddyinfo counts them (each
// zone's free blocks of 4 KiB << order, orders 0 to 10). Only then are huge
// pages asked for: a fault in a region that asks for them waits, when there
// are none, for the system to compact memory full of cached file pages (as
// copying a game's package leaves it), which costs more than the faults they
// save (an add at 200,000 entries took three times the system time). Where
// the system hands out huge pages unasked, the alignment lets it.
bool HugePagesFree(size_t length) {
  const int fd = open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 4096> text{};
  const ssize_t n = read(fd, text.data(), text.size() - 1);
  close(fd);
  if (n <= 0) return false;
  constexpr int kHugeOrder = 9;  // 4 KiB << 9: kHugePage
  uint64_t free_bytes = 0;
  for (const char* line = text.data(); *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    // "Node 0, zone   Normal   c0 c1 ... c10"
    if (const char* zone = std::strstr(line, "zone"); zone != nullptr && zone < end) {
      const char* p = zone + 4;
      while (p < end && *p == ' ') ++p;
      while (p < end && *p != ' ') ++p;  // the zone's name
      for (int order = 0; p < end && order <= 10; ++order) {
        char* after = nullptr;
        const unsigned long long count = std::strtoull(p, &after, 10);
        if (after == p) break;
        if (order >= kHugeOrder) free_bytes += static_cast<uint64_t>(count) << (12 + order);
        p = after;
      }
    }
    line = *end == '\n' ? end + 1 : end;
  }
  return free_bytes >= 2 * static_cast<uint64_t>(length) + (uint64_t{64} << 20);
}

MappingCache& Cache() {
  static MappingCache cache;
  return cache;
}

}  // namespace

void* AllocateLarge(size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes);
  const size_t length = RoundToHugePages(bytes);
  if (void* kept = Cache().Take(length)) return kept;
  // Mapped with a huge page's worth to spare, so that it can start on a
  // huge page boundary; the spare ends are given back.
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  if (size_t tail = kHugePage - (aligned - start); tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  if (HugePagesFree(length)) {
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  } else {
    // Without huge pages each 4 KiB page would fault in by itself when first
    // written (some 4,000 faults for a 15 MB directory, each microseconds on
    // a virtual machine): the pages asked for are put in at once. A kernel
    // older than 5.14 refuses, and they fault in as before.
    const size_t pages = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
    madvise(reinterpret_cast<void*>(aligned), pages, kPopulateWrite);
  }
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* p, size_t bytes) {
  if (bytes < kMappedFrom) {
    ::operator delete(p);
    return;
  }
  Cache().Give(p, RoundToHugePages(bytes));
}

}  // namespace zipcore
