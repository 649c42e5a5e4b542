// A thin owner of an open file with positioned, complete reads and writes.
// Every failing call returns false and leaves the system error number in
// error(); nothing throws. The implementations are file_posix.cpp and
// file_win32.cpp; error() holds errno values there and GetLastError() values
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zipcore {

class File {
 public:
  enum class Mode {
    kRead,         // existing file, read only; others may read and write
    kReadWrite,    // existing file, read and write; others may only read
    kCreateNew,    // new file, read and write; fails when the name exists
    kCreateTrunc,  // created or emptied, read and write
    kCreate,       // created when missing, kept as it is otherwise; read and write
  };
  // On Windows the modes that write let others read meanwhile but not write,
  // so a file another program holds open for writing cannot be opened so.

  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  bool Open(const std::string& path, Mode mode);
  bool Close();
#ifdef _WIN32
  bool is_open() const { return handle_ != nullptr; }
#else
  bool is_open() const { return fd_ >= 0; }
#endif

  // Reads exactly n bytes at offset; a short read (end of file) is an error
  // with error() == 0. ReadSome returns what was there.
  bool ReadAt(uint64_t offset, void* buf, size_t n) {
    size_t got = 0;
    if (!ReadSome(offset, buf, n, &got)) return false;
    if (got != n) error_ = 0;
    return got == n;
  }
  bool ReadSome(uint64_t offset, void* buf, size_t n, size_t* got);
  bool WriteAt(uint64_t offset, const void* buf, size_t n);
  bool Size(uint64_t* size);
  bool Truncate(uint64_t size);
  bool Sync();  // data and the metadata needed to read it back (size)

  // Advisory whole-file locks that never wait: exclusive for a writer,
  // shared for a reader. Released when the file is closed. On Windows they
  // lock one byte far past any data, so that they never keep others from
  // reading or writing the data itself.
  bool TryLockExclusive();
  bool TryLockShared();

  int error() const { return error_; }
#ifdef _WIN32
  void* handle() const { return handle_; }
#else
  int fd() const { return fd_; }
#endif

 private:
  bool Fail();
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  int error_ = 0;
};

// Flushes a folder's entry list, so that a created, renamed or removed name in
// it survives a power loss. Nothing to do on Windows, where the file system
// keeps its own metadata safe.
bool SyncFolder(const std::string& folder, int* err = nullptr);

// The folder part of a path ("." when it has none); on Windows either
// separator ends it, and a drive's root keeps its own (C:\ stays C:\ there).
std::string FolderOf(const std::string& path);

}  // namespace zipcore
