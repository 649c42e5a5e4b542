/*
 * Implements File and Folder over POSIX descriptors, with -1 standing for closed. Paths below a
 * folder are split by SplitRelative and walked one part at a time with openat, each step refusing
 * links. Both ways of opening a File end in Adopt, which alone stores a descriptor, and only for a
 * regular file. Failures are copied from errno into error_ at once, so any cleanup that could
 * change errno must come after the copy or put the value back.
 */
#include "file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "system_calls.h"

namespace zipcore {

// The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

bool File::Fail() {
  error_ = errno;
  return false;
}

namespace {

int OpenFlags(File::Mode mode) {
  // Non-blocking only for the open itself: a FIFO must not hold it up.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case File::Mode::kRead: flags |= O_RDONLY; break;
    case File::Mode::kReadWrite: flags |= O_RDWR; break;
    case File::Mode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case File::Mode::kCreateTrunc: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case File::Mode::kCreate: flags |= O_RDWR | O_CREAT; break;
  }
  return flags;
}

// Opens the folder holding rel's last part below dirfd, walking the parts
// before it without following links. Returns the descriptor (a new one, to
// be closed) and the last part, or -1 with errno set.
// The folder that holds rel's last part, walked below dirfd without
// following links: dirfd itself for a bare name (*owned false), otherwise a
// descriptor that is the caller's to close; -1 with errno set when a part
// is missing, is no folder or is a link.
int WalkToLeaf(int dirfd, std::string_view rel, std::string* leaf, bool* owned) {
  std::vector<std::string_view> parts;
  *owned = false;
  if (!SplitRelative(rel, &parts) || parts.empty()) {
    errno = parts.empty() ? ENOENT : EACCES;
    return -1;
  }
  int fd = dirfd;
  // The loop below does not run for a closed folder, so errno has to be set here for the caller to
  // read.
  if (fd < 0) errno = EBADF;
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    std::string part(parts[i]);
    int next = Sys().openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    int saved = errno;
    // Closes only descriptors this walk opened, never the caller's dirfd. For "a/b/c", a is closed
    // once the open of b has been tried, and b is returned with "c" as the leaf. After a failed
    // step *owned is true though the result is -1, so callers must test the result first.
    if (*owned) ::close(fd);
    errno = saved;
    fd = next;
    *owned = true;
  }
  if (fd >= 0) *leaf = parts.back();
  return fd;
}

}  // namespace

// The parts are views into rel, which must outlive them. "a//./b" gives a and b, and a leading
// slash yields only an empty part, so "/a" is taken as "a" below the folder.
bool SplitRelative(std::string_view rel, std::vector<std::string_view>* parts) {
  parts->clear();
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = std::min(rel.find('/', pos), rel.size());
    std::string_view part = rel.substr(pos, slash - pos);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    // Without a further slash this moves pos to one past rel.size(), which ends the loop; an empty
    // rel gets one pass and yields no parts.
    pos = slash + 1;
  }
  return true;
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), error_(other.error_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    error_ = other.error_;
  }
  return *this;
}

bool Folder::Open(const std::string& path) {
  Close();
  path_ = path;
  fd_ = Sys().open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  error_ = fd_ < 0 ? errno : 0;
  return fd_ >= 0;
}

bool Folder::OpenIn(const Folder& parent, std::string_view rel) {
  Close();
  path_ = parent.path_;
  std::vector<std::string_view> parts;
  if (!SplitRelative(rel, &parts)) {
    error_ = EACCES;
    return false;
  }
  // The first part is opened from the parent's own descriptor; only a
  // folder of no parts is a copy of it.
  int fd = parts.empty() ? ::fcntl(parent.fd_, F_DUPFD_CLOEXEC, 0) : parent.fd_;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (fd < 0) break;
    std::string part(parts[i]);
    int next = Sys().openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    int saved = errno;
    // At i == 0 fd is still the parent's own descriptor, which must stay open.
    if (i > 0) ::close(fd);
    errno = saved;
    fd = next;
    // The path grows even when the open failed, so path() then ends in the part that could not be
    // opened.
    if (path_.empty() || path_.back() != '/') path_.push_back('/');
    path_.append(part);
  }
  fd_ = fd;
  error_ = fd_ < 0 ? errno : 0;
  return fd_ >= 0;
}

bool Folder::OpenParent(const Folder& child) {
  Close();
  path_ = FolderOf(child.path_);
  // Goes by the descriptor, not the path text, so the true parent is found even if the child was
  // renamed since it was opened.
  fd_ = Sys().openat(child.fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  error_ = fd_ < 0 ? errno : 0;
  return fd_ >= 0;
}

void Folder::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool Folder::is_open() const { return fd_ >= 0; }

// Keeps a descriptor that names a regular file, in blocking mode; closes
// anything else.
bool File::Adopt(int fd) {
  // Takes over fd whatever the outcome: it is either stored or closed here, and callers must not
  // close it after a failure.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Fail();
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Clears just the flag OpenFlags added for the open and keeps the other status flags as they
  // were.
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    Fail();
    ::close(fd);
    return false;
  }
  fd_ = fd;
  error_ = 0;
  return true;
}

bool File::Open(const std::string& path, Mode mode, Link link) {
  Close();
  int flags = OpenFlags(mode) | (link == Link::kRefuse ? O_NOFOLLOW : 0);
  int fd = Sys().open(path.c_str(), flags, 0666);
  if (fd < 0) return Fail();
  return Adopt(fd);
}

bool File::OpenIn(const Folder& folder, std::string_view rel, Mode mode) {
  Close();
  std::string leaf;
  bool owned = false;
  int dir = WalkToLeaf(folder.fd(), rel, &leaf, &owned);
  if (dir < 0) return Fail();
  int fd = Sys().openat(dir, leaf.c_str(), OpenFlags(mode) | O_NOFOLLOW, 0666);
  // Closing the folder may overwrite errno, which Fail reads below.
  int saved = errno;
  if (owned) ::close(dir);
  errno = saved;
  if (fd < 0) return Fail();
  return Adopt(fd);
}

bool File::Close() {
  if (fd_ < 0) return true;
  // The member is reset before the result is known, so a failed close is reported once and never
  // retried on a number that may have been reused.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 || Fail();
}

bool File::ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = Sys().pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return Fail();
    }
    // End of file is no error here. Reading 8 bytes at offset 6 of a 10-byte file sets *got to 4
    // and returns true; ReadAt turns that into a failure.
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
    ssize_t r = Sys().pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    // A short write goes on from where it stopped. If a later round fails, the bytes already
    // written stay in the file.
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
  return Sys().ftruncate(fd_, static_cast<off_t>(size)) == 0 || Fail();
}

bool File::Sync() { return Sys().fdatasync(fd_) == 0 || Fail(); }

// LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK in error().
bool File::TryLockExclusive() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || Fail(); }

bool File::TryLockShared() { return ::flock(fd_, LOCK_SH | LOCK_NB) == 0 || Fail(); }

bool SyncFolder(const std::string& folder, int* err) {
  int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (err != nullptr) *err = errno;
    return false;
  }
  bool ok = Sys().fsync(fd) == 0;
  // Read before the close below, which could change errno; *err is left alone on success.
  if (!ok && err != nullptr) *err = errno;
  ::close(fd);
  return ok;
}

bool SyncFolder(const Folder& folder, int* err) {
  if (Sys().fsync(folder.fd()) == 0) return true;
  if (err != nullptr) *err = errno;
  return false;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // The root keeps its slash, as cutting at 0 would give an empty string: "/a" gives "/", "a/b"
  // gives "a".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace zipcore
