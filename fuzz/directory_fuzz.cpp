// Any bytes as a package: the directory reader must fail cleanly or return
// records that lie within what it read.
#include <cstdlib>

#include "directory.h"
#include "file.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile input(data, size);
  zipcore::File file;
  if (!file.Open(input.path(), zipcore::File::Mode::kRead)) return 0;
  zipcore::Directory dir;
  if (zipcore::ReadDirectory(file, &dir) != zipcore::ReadError::kNone) return 0;
  for (const zipcore::CentralEntry& e : dir.entries) {
    if (static_cast<size_t>(e.raw_offset) + e.raw_length > dir.raw.size()) std::abort();
    if (dir.Name(e).size() != e.name_length) std::abort();
  }
  return 0;
}
