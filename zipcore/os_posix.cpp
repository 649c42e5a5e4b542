/*
 * Answers the program's questions about paths, files, folders, random bytes, processors and local
 * time with POSIX and Linux calls. Path and file queries let the kernel fill a struct stat, which
 * one shared helper turns into a PathInfo, so whether links are followed depends only on the call
 * made. Functions that take an err pointer return false with errno copied there when the system
 * call fails. FolderReader holds one directory stream from Open to its destructor; listing names
 * and looking one up both go through it, so Open must have succeeded first.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "os.h"

namespace zipcore {
namespace {

void Fill(const struct stat& st, PathInfo* info) {
  info->kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
               : S_ISDIR(st.st_mode) ? EntryKind::kFolder
               : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                     : EntryKind::kOther;
  info->size = static_cast<uint64_t>(st.st_size);
  info->mtime = st.st_mtim.tv_sec;
  info->mode = st.st_mode;
  // True only when nobody has a write bit: mode 0444 counts, 0464 does not. It does not tell
  // whether this process may write.
  info->read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  info->links = static_cast<uint64_t>(st.st_nlink);
  info->id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Must run right after the failed call, before another one can change errno. The constant false
// lets callers write `call == 0 || Report(err)`.
bool Report(int* err) {
  if (err != nullptr) *err = errno;
  return false;
}

DIR* Dir(void* handle) { return static_cast<DIR*>(handle); }

}  // namespace

bool IsSeparator(char c) { return c == '/'; }

bool IsFullPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string FullPathOf(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  if (p.is_relative()) {
    // With the error code form nothing is thrown when the working folder can't be read; the path
    // then stays relative.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  // Works on the text alone, so "/a/../b" becomes "/b" even where a is a link. Normalizing keeps a
  // trailing slash, hence the loop: "/tmp/x/" ends as "/tmp/x", while "/" stays.
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool DriveExists(std::string_view) { return true; }

std::string RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which must go back through free.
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

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsNotFound(int err) { return err == ENOENT; }

int IoErrorCode() { return EIO; }

bool RemoveFile(const std::string& path, int* err) { return ::unlink(path.c_str()) == 0 || Report(err); }

bool RenameReplace(const std::string& from, const std::string& to, File*, int* err) {
  return ::rename(from.c_str(), to.c_str()) == 0 || Report(err);
}

bool RenameNoReplace(const std::string& from, const std::string& to, int* err) {
  // The kernel checks and renames in one step, so a file created at the target meanwhile is not
  // overwritten; the call fails with EEXIST.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || Report(err);
}

void CopyOwnerAndMode(File& from, File& to) {
  struct stat st {};
  if (::fstat(from.fd(), &st) != 0) return;
  // The owner goes first, because changing it can clear the set-user-ID and set-group-ID bits that
  // fchmod then sets.
  if (::fchown(to.fd(), st.st_uid, st.st_gid) != 0) { /* stays the user's own */ }
  ::fchmod(to.fd(), st.st_mode & 07777);
}

int64_t CopyInKernel(File& from, uint64_t* from_offset, File& to, uint64_t* to_offset, uint64_t n) {
  auto in_off = static_cast<off64_t>(*from_offset);
  auto out_off = static_cast<off64_t>(*to_offset);
  ssize_t got = ::copy_file_range(from.fd(), &in_off, to.fd(), &out_off, static_cast<size_t>(n), 0);
  // Failure and end of input both give 0 with the offsets unmoved. A positive result may be less
  // than n, so callers go on from the advanced offsets.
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

bool FolderReader::missing() const { return error_ == ENOENT || error_ == ENOTDIR; }

bool FolderReader::Next(std::string_view* name, EntryKind* kind, bool* hidden) {
  for (;;) {
    dirent* de = ::readdir(Dir(handle_));
    if (de == nullptr) return false;
    // A view into the stream's own entry: callers must copy the name if they need it after the
    // next call.
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    *name = n;
    if (hidden != nullptr) *hidden = IsHiddenName(n);
    if (kind == nullptr) return true;
    switch (de->d_type) {
      case DT_DIR: *kind = EntryKind::kFolder; return true;
      case DT_LNK: *kind = EntryKind::kLink; return true;
      case DT_REG: *kind = EntryKind::kFile; return true;
      case DT_UNKNOWN: break;
      default: *kind = EntryKind::kOther; return true;
    }
    // Some file systems don't report a type, so the entry itself is asked. One that can't be
    // looked up, such as a file removed meanwhile, is skipped.
    PathInfo info;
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

bool RandomBytes(uint8_t* buf, size_t n) {
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
  // until the buffer is full.
  while (got < n) {
    ssize_t r = ::getrandom(buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on, which can be fewer than the machine has. The
  // fallback may report 0, hence the minimum of 1.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool LocalTime(int64_t unix_time, std::tm* out) {
  auto t = static_cast<std::time_t>(unix_time);
  return ::localtime_r(&t, out) != nullptr;
}

std::string ErrorText(int err) { return std::strerror(err); }

}  // namespace zipcore
