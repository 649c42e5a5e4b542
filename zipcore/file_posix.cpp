/*
 * Implements File and the folder helpers on POSIX descriptors. Open sets fd_, the positioned calls
 * use it, and Close gives it up; -1 means that nothing is open. Failing system calls go through
 * Fail, which stores errno for error().
 */
#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zipcore {

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would leak once fd_ is overwritten.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

bool File::Fail() {
  // Has to run straight after the failing call, before another one can change errno.
  error_ = errno;
  return false;
}

bool File::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadWrite: flags |= O_RDWR; break;
    case Mode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::kCreateTrunc: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::kCreate: flags |= O_RDWR | O_CREAT; break;
  }
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) return Fail();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // Saves errno before close can replace it.
    Fail();
    ::close(std::exchange(fd_, -1));
    return false;
  }
  // POSIX lets a folder be opened read-only, so it is turned away here with the error that opening
  // it for writing gives.
  if (S_ISDIR(st.st_mode)) {
    ::close(std::exchange(fd_, -1));
    error_ = EISDIR;
    return false;
  }
  error_ = 0;
  return true;
}

bool File::Close() {
  if (fd_ < 0) return true;
  // fd_ is cleared even when close fails, so the destructor won't close the same number again.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 || Fail();
}

bool File::ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked, so the loop continues from done; it leaves the
    // descriptor's file position alone.
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return Fail();
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *got = done;
  return true;
}

bool File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

bool File::Size(uint64_t* size) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail();
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::Truncate(uint64_t size) {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Fail();
}

bool File::Sync() { return ::fdatasync(fd_) == 0 || Fail(); }

// With LOCK_NB a conflicting lock makes flock fail at once, and error() then holds EWOULDBLOCK.
bool File::TryLockExclusive() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || Fail(); }

bool File::TryLockShared() { return ::flock(fd_, LOCK_SH | LOCK_NB) == 0 || Fail(); }

bool SyncFolder(const std::string& folder, int* err) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (err != nullptr) *err = errno;
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  if (!ok && err != nullptr) *err = errno;
  ::close(fd);
  return ok;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a.zip" gives "/", since cutting at the slash would leave an empty string; "/x/a.zip" gives
  // "/x".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace zipcore
