// A thin owner of an open file with positioned, complete reads and writes.
// Every failing call returns false and leaves the system error number in
// error(); nothing throws. The implementations are file_posix.cpp and
// file_win32.cpp; error() holds errno values there and GetLastError() values
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zipcore {

// An open folder. Names below it are opened through it, one part at a time
// and without following links, so that a part renamed or replaced by a link
// after it was checked cannot send an open elsewhere. On POSIX it holds the
// folder's descriptor; on Windows a handle that keeps the folder from being
// renamed or removed, and its path.
class Folder {
 public:
  Folder() = default;
  ~Folder() { Close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;

  // Opens the folder at path, following links: the path is the caller's own.
  bool Open(const std::string& path);
  // Opens the folder rel below parent. Each part of rel must be a folder and
  // not a link; "." and empty parts are skipped, a ".." part is refused.
  bool OpenIn(const Folder& parent, std::string_view rel);
  // Opens the folder that holds child (its ".." as the system sees it).
  bool OpenParent(const Folder& child);
  void Close();
  bool is_open() const;

  // The path the folder was opened by, for messages (and, on Windows, for
  // the calls below it, which the handle's final path then checks).
  const std::string& path() const { return path_; }
  int error() const { return error_; }
#ifdef _WIN32
  void* handle() const { return handle_; }
#else
  int fd() const { return fd_; }
#endif

 private:
  friend class File;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
  int error_ = 0;
};

// Splits rel into its parts ("/" between them, and "\" on Windows), skipping
// empty and "." parts; false when a part is "..".
bool SplitRelative(std::string_view rel, std::vector<std::string_view>* parts);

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

  // What a link at the name's last part does: it is followed, or the open
  // fails (ELOOP; on Windows ERROR_ACCESS_DENIED). kCreateNew never follows
  // one.
  enum class Link { kFollow, kRefuse };

  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens a regular file only: anything else (a folder, a FIFO, a device)
  // fails with the access-denied error (EISDIR for a folder), and a FIFO
  // cannot hold the open up.
  bool Open(const std::string& path, Mode mode, Link link = Link::kFollow);
  // Opens rel below folder: its parts are walked as Folder::OpenIn walks
  // them, and a link at the last part is refused.
  bool OpenIn(const Folder& folder, std::string_view rel, Mode mode);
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
  [[nodiscard]] bool WriteAt(uint64_t offset, const void* buf, size_t n);
  bool Size(uint64_t* size);
  [[nodiscard]] bool Truncate(uint64_t size);
  [[nodiscard]] bool Sync();  // data and the metadata needed to read it back (size)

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
  bool Adopt(void* handle, bool no_reparse);
  void* handle_ = nullptr;
#else
  bool Adopt(int fd);
  int fd_ = -1;
#endif
  int error_ = 0;
};

// Flushes a folder's entry list, so that a created, renamed or removed name in
// it survives a power loss. Nothing to do on Windows, where the file system
// keeps its own metadata safe.
[[nodiscard]] bool SyncFolder(const std::string& folder, int* err = nullptr);
[[nodiscard]] bool SyncFolder(const Folder& folder, int* err = nullptr);

// The folder part of a path ("." when it has none); on Windows either
// separator ends it, and a drive's root keeps its own (C:\ stays C:\ there).
std::string FolderOf(const std::string& path);

}  // namespace zipcore
