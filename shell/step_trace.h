// The main window's steps, for tests: TARNWICK_TRACE names a file that
// receives one line per step ("shown x y", "activated", "moved x y",
// "closed", and "drawn w" each time the progress line is drawn w pixels
// wide), so that a test can see positions that last only a millisecond.
// Every desktop shell writes the same lines; nothing happens when the
// variable is not set.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace shell {

class StepTrace {
 public:
  StepTrace() {
    const char* path = std::getenv("TARNWICK_TRACE");
    if (path != nullptr && *path != '\0') file_ = std::fopen(path, "a");
  }
  ~StepTrace() {
    if (file_ != nullptr) std::fclose(file_);
  }
  StepTrace(const StepTrace&) = delete;
  StepTrace& operator=(const StepTrace&) = delete;

  void Step(const char* what) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s\n", what);
    std::fflush(file_);
  }
  void Step(const char* what, int value) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s %d\n", what, value);
    std::fflush(file_);
  }
  void Step(const char* what, int x, int y) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s %d %d\n", what, x, y);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace shell
