// dirread PACKAGE [READS]
//
// Times reading a package's central directory through zipcore's reader: the
// package is opened once, then its directory is read READS times (default:
// as many as fit in about two seconds, at least 5 and at most 1000), each
// into a fresh Directory as an add does. Prints one line:
//   entries N directory BYTES reads N median_us X min_us Y max_us Z
// Exit code 1 when the package cannot be opened or its directory read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "directory.h"
#include "file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s PACKAGE [READS]\n", argv[0]);
    return 2;
  }
  const long wanted = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  zipcore::File file;
  if (!file.Open(argv[1], zipcore::File::Mode::kRead)) {
    std::fprintf(stderr, "%s: cannot open (error %d)\n", argv[1], file.error());
    return 1;
  }

  std::vector<double> times;
  size_t entries = 0;
  uint64_t directory_bytes = 0;
  const Clock::time_point started = Clock::now();
  for (;;) {
    zipcore::Directory dir;
    const Clock::time_point t0 = Clock::now();
    const zipcore::ReadError err = zipcore::ReadDirectory(file, &dir);
    const Clock::time_point t1 = Clock::now();
    if (err != zipcore::ReadError::kNone) {
      std::fprintf(stderr, "%s: the directory cannot be read (zipcore::ReadError %d, system error %d)\n",
                   argv[1], static_cast<int>(err), file.error());
      return 1;
    }
    times.push_back(Micros(t1 - t0));
    entries = dir.entries.size();
    directory_bytes = dir.raw.size();
    const size_t n = times.size();
    if (wanted > 0 ? n >= static_cast<size_t>(wanted)
                   : n >= 1000 || (n >= 5 && t1 - started >= std::chrono::seconds(2))) {
      break;
    }
  }

  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  std::printf("entries %zu directory %llu reads %zu median_us %.1f min_us %.1f max_us %.1f\n", entries,
              static_cast<unsigned long long>(directory_bytes), n, median, times.front(), times.back());
  return 0;
}
