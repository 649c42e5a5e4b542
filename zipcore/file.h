// A thin owner of an open file with positioned, complete reads and writes.
// Every failing call returns false and leaves the system error number in
// error(); nothing throws. The POSIX implementation is file_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zipcore {

class File {
 public:
  enum class Mode {
    kRead,         // existing file, read only; others may read and write
    kReadWrite,    // existing file, read and write
    kCreateNew,    // new file, read and write; fails when the name exists
    kCreateTrunc,  // created or emptied, read and write
  };

  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  bool Open(const std::string& path, Mode mode);
  bool Close();
  bool is_open() const { return fd_ >= 0; }

  // Reads exactly n bytes at offset; a short read (end of file) is an error
  // with error() == 0. ReadSome returns what was there.
  bool ReadAt(uint64_t offset, void* buf, size_t n);
  bool ReadSome(uint64_t offset, void* buf, size_t n, size_t* got);
  bool WriteAt(uint64_t offset, const void* buf, size_t n);
  bool Size(uint64_t* size);
  bool Truncate(uint64_t size);
  bool Sync();  // data and the metadata needed to read it back (size)

  // Advisory whole-file locks that never wait: exclusive for a writer,
  // shared for a reader. Released when the file is closed.
  bool TryLockExclusive();
  bool TryLockShared();

  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  bool Fail();
  int fd_ = -1;
  int error_ = 0;
};

// Flushes a folder's entry list, so that a created, renamed or removed name in
// it survives a power loss.
bool SyncFolder(const std::string& folder);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace zipcore
