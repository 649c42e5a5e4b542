// What both desktop shells share about keeping the window alive during a
// run: how often the component's calls may let the window handle its events,
// and how much of the progress line to draw.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace shell {

// A directory read asks once per entry: looking at the window system that
// often would cost more than the read (80 reads of a 20,000-entry package
// took 2.8 s instead of 0.8 s), and a few looks a second keep the window as
// lively as anyone can see.
class EventPacer {
 public:
  // True at most once every 20 ms.
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kInterval) return false;
    last_ = now;
    return true;
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{20};
  std::chrono::steady_clock::time_point last_{};
};

// The pixels of the progress line for done of total, out of visible.
inline int ProgressWidth(std::uint64_t done, std::uint64_t total, int visible) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(std::min(done, total)) / static_cast<double>(total) * visible);
}

}  // namespace shell
