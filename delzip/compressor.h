// Parallel compression of an add's new files, delivered in order.
//
// Files are cut into blocks that worker threads deflate independently (each
// block primed with the 32 KiB before it, so the stream compresses as well as
// one made in a single pass); the calling thread receives the results in file
// order through a CompressSink and writes them. Memory stays bounded: only a
// few blocks per worker are in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "own_text.h"

namespace delzip {

struct SourceFile {
  std::string path;   // full path: read by it when folder is null; in messages
  uint64_t size = 0;  // size when listed (a hint; what is read counts)
  bool store = false; // store without trying to deflate
  const zipcore::Folder* folder = nullptr;  // when set: read rel below it (File::OpenIn)
  std::string rel;
  uint64_t limit = 0xFFFFFFFF;  // a file that reaches this size while read is too large
};

struct FileResult {
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint64_t uncompressed_size = 0;
  uint64_t compressed_size = 0;
};

// Receives compressed data on the thread that called CompressFiles, file by
// file in the order given. Any call returning false stops the work.
class CompressSink {
 public:
  virtual ~CompressSink() = default;
  virtual bool Begin(size_t index) = 0;
  virtual bool Data(const uint8_t* data, size_t size) = 0;
  // Deflating file `index` made it larger than the file itself: drop the data
  // given since Begin(index); the file's data follows again, stored.
  virtual bool Restart(size_t index) = 0;
  virtual bool End(size_t index, const FileResult& result) = 0;
};

struct CompressError {
  int sys_error = 0;  // the system error number of a failed read, 0 otherwise
  std::string path;   // the file concerned
  // What the user is told: an entry of the table of texts (own_text.h),
  // its {1} the path and {2} the system's words for sys_error; none when
  // the sink stopped the work.
  std::optional<Hu> message;
};

// Deflates at `level` (0..9; files marked store, every file at level 0, and
// empty files are stored) on `threads` workers (at least 1; at most 14 are
// used, and at most 16 blocks of 1 MiB are in memory at a time). A file that
// deflating would not make smaller is stored: a file of one block is decided
// before any of it is given to the sink; a longer one is read again after
// sink.Restart(). Returns false on the first failure: a file that cannot be
// read, or whose size reaches its limit while read, or a sink call returning
// false (then error->message is empty); the workers are stopped and joined
// before it returns.
bool CompressFiles(const std::vector<SourceFile>& files, int level, unsigned threads, CompressSink& sink,
                   CompressError* error);

// Opens each file as CompressFiles opens it to read it, and closes it again:
// false, with *error as CompressFiles gives it, for the first that cannot be
// opened. Nothing is read.
bool CanOpenAll(const std::vector<SourceFile>& files, CompressError* error);

// Worker threads this process may use: the processors it is allowed to run on.
unsigned AvailableCores();

}  // namespace delzip
