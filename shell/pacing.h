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

// How far a run has come: the script's bytes handled, and within the line
// being handled, the part of its add that is done. One file line can add
// thousands of files or gigabytes, so the line moves by the add's bytes
// between the line's first byte and its end.
class RunProgress {
 public:
  // done of total script bytes are handled; the line being handled ends at
  // line_end (done itself when none is).
  void Script(std::uint64_t done, std::uint64_t line_end, std::uint64_t total) {
    done_ = done;
    line_end_ = std::max(done, line_end);
    total_ = total;
    add_done_ = add_total_ = 0;
  }
  // The current line's add has handled done of total bytes.
  void Add(std::uint64_t done, std::uint64_t total) {
    add_done_ = std::min(done, total);
    add_total_ = total;
  }
  // The part done, out of scale (the progress line's pixels, or 100 for a
  // percentage): the script's bytes with the line's share of its add.
  int Scaled(int scale) const {
    if (total_ == 0) return 0;
    const double within = add_total_ == 0 ? 0.0 : static_cast<double>(add_done_) / static_cast<double>(add_total_);
    const double at = static_cast<double>(done_) + within * static_cast<double>(line_end_ - done_);
    return static_cast<int>(std::min(at, static_cast<double>(total_)) / static_cast<double>(total_) * scale);
  }

 private:
  std::uint64_t done_ = 0, line_end_ = 0, total_ = 0;
  std::uint64_t add_done_ = 0, add_total_ = 0;
};

}  // namespace shell
