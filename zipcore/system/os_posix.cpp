/*
 * Answers questions about names, folders and open files through POSIX and Linux calls, and
 * renames, removes and copies through them. Where a call fails, Report hands errno to the caller,
 * so nothing that may change errno can come between the two. Stat results pass through Fill, which
 * gives PathInfo the same meaning whether a path, a descriptor or a folder's entry was asked
 * about. Work below a Folder goes by its descriptor, with ParentIn walking the leading parts, and
 * /proc turns descriptors back into paths. FolderReader owns one directory stream from a
 * successful open to its destructor; Next, Stat and RealPathOf need that stream.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "os.h"
#include "own_text.h"
#include "system_calls.h"

namespace zipcore {
namespace {

// Sets every field of PathInfo, so nothing of an earlier use of the struct survives. Pipes,
// sockets and devices come out as kOther.
void Fill(const struct stat& st, PathInfo* info) {
  info->kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kFolder
               : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                     : EntryKind::kOther;
  info->size = static_cast<uint64_t>(st.st_size);
  info->mtime = st.st_mtim.tv_sec;
  info->mtime_ns = st.st_mtim.tv_nsec;
  info->mode = st.st_mode;
  // True only when owner, group and others all lack the write bit: 0444 gives true, 0644 gives
  // false. It says nothing about whether this user may write.
  info->read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  info->links = static_cast<uint64_t>(st.st_nlink);
  info->id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Returns false so that callers can write `call == 0 || Report(err)`. It reads errno as it stands,
// so it must run straight after the failed call or after errno has been restored.
bool Report(int* err) {
  if (err != nullptr) *err = errno;
  return false;
}

DIR* Dir(void* handle) { return static_cast<DIR*>(handle); }

}  // namespace

bool IsSeparator(char c) { return c == '/'; }

bool IsFullPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

// Folds from left to right, so each ".." takes away the last part already in out: "/a/./b//../c"
// grows to "/a/b", shrinks to "/a" and ends as "/a/c". Links are not looked up.
std::string FullPathOf(const std::string& path) {
  std::string in = path;
  if (!IsFullPath(in)) {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    if (!ec) in = cwd + "/" + in;
  }
  // Folded part by part into one string: a name of a million parts costs
  // its own length, nothing per part.
  std::string out = "/";
  size_t pos = 0;
  while (pos < in.size()) {
    size_t end = in.find('/', pos);
    if (end == std::string::npos) end = in.size();
    std::string_view part = std::string_view(in).substr(pos, end - pos);
    if (part == "..") {
      // For "/a/b" the slash is at 2, leaving "/a"; for "/a" it is at 0, and the minimum of 1
      // keeps the root. A ".." at the root therefore stays at the root.
      size_t slash = out.find_last_of('/', out.size() > 1 ? out.size() - 1 : 0);
      out.resize(std::max<size_t>(slash, 1));
    } else if (!part.empty() && part != ".") {
      // The root already ends in a separator, so only later parts need one added.
      if (out.back() != '/') out.push_back('/');
      out.append(part);
    }
    pos = end + 1;
  }
  return out;
}

bool DriveExists(std::string_view) { return true; }

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, which is why it is copied and then
  // freed here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  return out;
}

bool StatPath(const std::string& path, bool follow_links, PathInfo* info, int* err) {
  struct stat st {};
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Report(err);
  Fill(st, info);
  return true;
}

bool StatFile(File& file, PathInfo* info) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return false;
  Fill(st, info);
  return true;
}

namespace {

// The folder below folder that holds rel's last part, walked without
// following links; -1 with errno set when a part is missing, is no folder
// or is a link. The descriptor is the caller's to close when *owned (for a
// bare name it is folder's own).
int ParentIn(const Folder& folder, std::string_view rel, std::string* leaf, bool* owned) {
  // "a/b/c.txt" splits into the head "a/b", which is walked, and the leaf "c.txt", which is left
  // for the caller to look up.
  size_t slash = rel.find_last_of('/');
  std::string_view head = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  *leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  *owned = false;
  // An empty leaf comes from an empty rel or one ending in a slash. None of these three names an
  // entry inside the parent, so they are refused before anything is opened.
  if (leaf->empty() || *leaf == "." || *leaf == "..") {
    errno = EACCES;
    return -1;
  }
  // A bare name needs no walk. The descriptor is lent, not duplicated, so *owned stays false and
  // closing it would pull it from under folder.
  if (slash == std::string_view::npos) {
    if (folder.fd() < 0) errno = EBADF;
    return folder.fd();
  }
  *owned = true;
  Folder parent;
  if (!parent.OpenIn(folder, head)) {
    errno = parent.error();
    return -1;
  }
  // The duplicate outlives parent, which is local to this function. Close-on-exec keeps it out of
  // programs started meanwhile.
  return ::fcntl(parent.fd(), F_DUPFD_CLOEXEC, 0);
}

}  // namespace

bool StatIn(const Folder& folder, std::string_view rel, bool follow_links, PathInfo* info, int* err) {
  std::string leaf;
  bool owned = false;
  int dir = ParentIn(folder, rel, &leaf, &owned);
  if (dir < 0) return Report(err);
  struct stat st {};
  int rc = ::fstatat(dir, leaf.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
  // close may overwrite errno, so the result of fstatat is saved across it for Report.
  int saved = errno;
  if (owned) ::close(dir);
  errno = saved;
  if (rc != 0) return Report(err);
  Fill(st, info);
  return true;
}

bool ReadLinkIn(const Folder& folder, std::string_view leaf, std::string* target, int* err) {
  std::string name(leaf);
  std::string buf(256, '\0');
  // readlinkat cuts a long target short without an error, so a completely filled buffer counts as
  // possibly cut and is doubled. A target of 300 bytes fills the first 256, then fits in 512.
  for (;;) {
    ssize_t n = ::readlinkat(folder.fd(), name.c_str(), buf.data(), buf.size());
    if (n < 0) return Report(err);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    // Growth stops here: a target that still fills 65536 bytes is reported as too long.
    if (buf.size() >= (1u << 16)) {
      errno = ENAMETOOLONG;
      return Report(err);
    }
    buf.resize(buf.size() * 2);
  }
  *target = std::move(buf);
  return true;
}

namespace {

// Where an open descriptor is, as /proc tells; empty when it cannot.
std::string PathOfDescriptor(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // A full buffer may hold a cut path, and a descriptor without a path, such as a pipe, reads as
  // text that does not start with a slash. Both count as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size() || buf[0] != '/') return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

std::string RealPathOf(const Folder& folder) {
  std::string real = PathOfDescriptor(folder.fd());
  return real.empty() ? RealPath(folder.path()) : real;  // no /proc: the name it was opened by
}

std::string ExecutableFolder() {
  std::array<char, PATH_MAX> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  const std::string exe(buf.data(), static_cast<size_t>(n));
  const size_t slash = exe.find_last_of('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

size_t RootLength(std::string_view full_path) { return IsFullPath(full_path) ? 1 : 0; }

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool MayCreateIn(const std::string& folder, int* err) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 || Report(err);
}

bool FreeSpaceIn(const Folder& folder, uint64_t* bytes, uint64_t* unit, int* err) {
  struct statvfs st{};
  if (::fstatvfs(folder.fd(), &st) != 0) return Report(err);
  // f_bavail counts in fragments of f_frsize bytes; the block size stands in when a file system
  // reports that as 0.
  const uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  *bytes = static_cast<uint64_t>(st.f_bavail) * block;
  *unit = std::max<uint64_t>(block, 1);
  return true;
}

bool IsNotFound(int err) { return err == ENOENT; }

bool IsNoFolder(int err) { return err == ENOENT || err == ENOTDIR; }

bool IsHeldElsewhere(int err) { return err == EWOULDBLOCK || err == EBUSY || err == ETXTBSY; }

int IoErrorCode() { return EIO; }

int TooManyLinksCode() { return ELOOP; }

int NoFolderCode() { return ENOTDIR; }

namespace {

// Whether a process other than this one has the file (dev, ino) open, from
// the open files /proc shows: kUnknown when /proc cannot be read.
HeldOpen HeldByAnotherProcess(dev_t dev, ino_t ino) {
  DIR* procs = ::opendir("/proc");
  if (procs == nullptr) return HeldOpen::kUnknown;
  const std::string self = std::to_string(::getpid());
  HeldOpen held = HeldOpen::kNo;
  while (held == HeldOpen::kNo) {
    const dirent* p = ::readdir(procs);
    if (p == nullptr) break;
    const std::string_view pid = p->d_name;
    // Only the all-digit names in /proc are processes. This process is skipped because the caller
    // itself has the file open while asking.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos || pid == self) continue;
    const std::string fds = "/proc/" + std::string(pid) + "/fd";
    DIR* open_files = ::opendir(fds.c_str());
    if (open_files == nullptr) continue;  // another user's, or gone
    while (const dirent* f = ::readdir(open_files)) {
      struct stat st{};
      // Following the entry reaches the open file itself, and device and inode together identify
      // it whatever name it was opened by.
      if (f->d_name[0] != '.' && ::fstatat(::dirfd(open_files), f->d_name, &st, 0) == 0 && st.st_dev == dev &&
          st.st_ino == ino) {
        held = HeldOpen::kYes;
        break;
      }
    }
    ::closedir(open_files);
  }
  ::closedir(procs);
  return held;
}

}  // namespace

HeldOpen HeldOpenElsewhere(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting, for instance on a pipe without a writer. Such names
  // are then sorted out by the regular-file test and stay kUnknown.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return HeldOpen::kUnknown;
  struct stat st{};
  HeldOpen held = HeldOpen::kUnknown;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
#ifdef F_SETLEASE
    // Granted only while this is the file's one open description; let go at
    // once, so that nobody's open waits for it.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      held = HeldOpen::kNo;
    } else if (errno == EAGAIN) {
      held = HeldOpen::kYes;
    } else {
      held = HeldByAnotherProcess(st.st_dev, st.st_ino);  // not the owner, or no leases here
    }
#else
    held = HeldByAnotherProcess(st.st_dev, st.st_ino);
#endif
  }
  ::close(fd);
  return held;
}

bool RemoveFile(const std::string& path, int* err) { return Sys().unlink(path.c_str()) == 0 || Report(err); }

bool RemoveIn(const Folder& folder, std::string_view leaf, int* err) {
  std::string name(leaf);
  return Sys().unlinkat(folder.fd(), name.c_str(), 0) == 0 || Report(err);
}

bool RenameReplaceIn(const Folder& folder, std::string_view from, std::string_view to, File*, int* err) {
  std::string a(from), b(to);
  return Sys().renameat(folder.fd(), a.c_str(), folder.fd(), b.c_str()) == 0 || Report(err);
}

bool RenameNoReplaceIn(const Folder& folder, std::string_view from, std::string_view to, int* err) {
  std::string a(from), b(to);
  // The kernel checks for the target and renames in one step, so no other program can create the
  // name in between; an existing one gives EEXIST.
  return Sys().renameat2(folder.fd(), a.c_str(), folder.fd(), b.c_str(), RENAME_NOREPLACE) == 0 || Report(err);
}

bool RenameReplace(const std::string& from, const std::string& to, File*, int* err) {
  return Sys().rename(from.c_str(), to.c_str()) == 0 || Report(err);
}

bool RenameNoReplace(const std::string& from, const std::string& to, int* err) {
  return Sys().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || Report(err);
}

void CopyOwnerAndMode(File& from, File& to) {
  struct stat st {};
  if (::fstat(from.fd(), &st) != 0) return;
  // The owner goes first, since changing it can clear the set-user-ID and set-group-ID bits that
  // the mode then sets. The mask drops the file type: 0100644 becomes 0644.
  if (::fchown(to.fd(), st.st_uid, st.st_gid) != 0) { /* stays the user's own */ }
  ::fchmod(to.fd(), st.st_mode & 07777);
}

int64_t CopyInKernel(File& from, uint64_t* from_offset, File& to, uint64_t* to_offset, uint64_t n) {
  // The kernel advances these copies, and the caller's offsets move only by what was really
  // copied. That may be less than n, so the caller has to go on from the new offsets.
  auto in_off = static_cast<off64_t>(*from_offset);
  auto out_off = static_cast<off64_t>(*to_offset);
  ssize_t got = Sys().copy_file_range(from.fd(), &in_off, to.fd(), &out_off, static_cast<size_t>(n), 0);
  if (got <= 0) return 0;
  *from_offset += static_cast<uint64_t>(got);
  *to_offset += static_cast<uint64_t>(got);
  return got;
}

FolderReader::~FolderReader() {
  if (handle_ != nullptr) ::closedir(Dir(handle_));
}

bool FolderReader::Open(const std::string& folder) {
  folder_ = folder;
  handle_ = ::opendir(folder.c_str());
  if (handle_ == nullptr) {
    error_ = errno;
    return false;
  }
  return true;
}

bool FolderReader::OpenIn(const Folder& folder, std::string_view rel) {
  Folder sub;
  if (!sub.OpenIn(folder, rel)) {
    error_ = sub.error();
    return false;
  }
  folder_ = sub.path();
  // The stream closes its descriptor in closedir, so it gets a duplicate of its own rather than
  // the one sub holds.
  int fd = ::fcntl(sub.fd(), F_DUPFD_CLOEXEC, 0);
  handle_ = fd < 0 ? nullptr : ::fdopendir(fd);
  if (handle_ == nullptr) {
    error_ = errno;
    // fdopendir takes the descriptor over only when it succeeds; after a failure it is still ours
    // to close. error_ was set first, as close may change errno.
    if (fd >= 0) ::close(fd);
    return false;
  }
  return true;
}

// The name points into the stream's own entry, which the next readdir may overwrite.
bool FolderReader::Next(std::string_view* name, EntryKind* kind, bool* hidden) {
  for (;;) {
    dirent* de = ::readdir(Dir(handle_));
    if (de == nullptr) return false;
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    *name = n;
    if (hidden != nullptr) *hidden = IsHiddenName(n);
    if (kind == nullptr) return true;
    switch (de->d_type) {
      case DT_DIR: *kind = EntryKind::kFolder; return true;
      case DT_LNK: *kind = EntryKind::kLink; return true;
      case DT_REG: *kind = EntryKind::kFile; return true;
      // Some file systems do not give the type in the listing; only then is the extra stat below
      // paid for.
      case DT_UNKNOWN: break;
      default: *kind = EntryKind::kOther; return true;
    }
    PathInfo info;
    // The name may have been removed since it was listed; it is then passed over and the listing
    // goes on.
    if (!Stat(n, false, &info)) continue;
    *kind = info.kind;
    return true;
  }
}

bool FolderReader::Stat(std::string_view name, bool follow_links, PathInfo* info) {
  struct stat st {};
  std::string leaf(name);
  if (::fstatat(::dirfd(Dir(handle_)), leaf.c_str(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  Fill(st, info);
  return true;
}

std::string FolderReader::RealPathOf(std::string_view name) {
  std::string leaf(name);
  // O_PATH only locates the file, so no read permission on it is needed and a device or pipe is
  // not really opened. Links are followed, which is the point here.
  int fd = Sys().openat(::dirfd(Dir(handle_)), leaf.c_str(), O_PATH | O_CLOEXEC, 0);
  if (fd < 0) return {};  // dangling, or a loop
  std::string real = PathOfDescriptor(fd);
  ::close(fd);
  return real.empty() ? RealPath(folder_ + "/" + leaf) : real;  // no /proc
}

namespace {

// The kernel's random source as a device, for kernels older than getrandom.
bool UrandomBytes(uint8_t* buf, size_t n) {
  int fd = Sys().open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = Sys().read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // An error or an early end leaves got short of n, and the comparison below turns that into
    // false.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == n;
}

}  // namespace

bool RandomBytes(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Bytes already obtained are kept; the device fills only the rest. With 32 wanted and 20 got,
    // it is asked for 12.
    if (r <= 0) return UrandomBytes(buf + got, n - got);
    got += static_cast<size_t>(r);
  }
  return true;
}

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask respects limits set on the process, which a plain processor count may not.
  // The call can fail where the kernel's mask is larger than cpu_set_t.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // hardware_concurrency may return 0 when it cannot tell, so the result is raised to at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool LocalTime(int64_t unix_time, std::tm* out) {
  auto t = static_cast<std::time_t>(unix_time);
  // Null comes back when the year does not fit into tm.
  return ::localtime_r(&t, out) != nullptr;
}

std::string ErrorText(int err) {
  // Names are opened without following links where a link could lead out of
  // a folder; the system's own words ("Too many levels of symbolic links")
  // would mislead there.
  switch (err) {
    case ELOOP: return OwnText(Hu::kLinkInTheWay);
    case ENOSPC: return OwnText(Hu::kErrNoSpace);
    case EACCES:
    case EPERM: return OwnText(Hu::kErrNoAccess);
    case EROFS: return OwnText(Hu::kErrReadOnlyFs);
    case EIO: return OwnText(Hu::kErrIo);
    case EDQUOT: return OwnText(Hu::kErrQuota);
    case ENOENT: return OwnText(Hu::kErrNotFound);
    default: return std::strerror(err);
  }
}

}  // namespace zipcore
