#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>
#include <utility>

#include "file.h"
#include "os.h"

namespace zipcore {
namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

// ReadFile and WriteFile take at most a DWORD's worth at a time.
constexpr size_t kMaxChunk = size_t{1} << 30;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// The locks lie on one byte far past any data a file can hold, so that,
// unlike Windows' own byte-range locks, they never keep other handles from
// reading or writing the data: they only meet each other.
constexpr uint64_t kLockOffset = 0xFFFFFFFF00000000u;

}  // namespace

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = other.error_;
  }
  return *this;
}

bool File::Fail() {
  error_ = static_cast<int>(::GetLastError());
  return false;
}

namespace {

DWORD Disposition(File::Mode mode) {
  switch (mode) {
    case File::Mode::kCreateNew: return CREATE_NEW;
    case File::Mode::kCreateTrunc: return CREATE_ALWAYS;
    case File::Mode::kCreate: return OPEN_ALWAYS;
    case File::Mode::kRead:
    case File::Mode::kReadWrite: break;
  }
  return OPEN_EXISTING;
}

HANDLE CreateFor(const std::string& path, File::Mode mode, bool no_reparse) {
  DWORD access = mode == File::Mode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = mode == File::Mode::kRead ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (no_reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS (access denied).
  return ::CreateFileA(path.c_str(), access, share, nullptr, Disposition(mode), flags, nullptr);
}

// CreateFor without following a link at the name. Wine follows a POSIX link
// whatever the flags say, and OPEN_ALWAYS or CREATE_ALWAYS at one that leads
// nowhere would create the file it names. So an existing name is opened, a
// missing one created only as a new name (which fails at such a link: its
// name exists), and a name that neither opens nor can be created is refused.
// kCreateTrunc is left for the caller to empty, once the file is checked.
HANDLE CreateNoFollow(const std::string& path, File::Mode mode) {
  if (mode != File::Mode::kCreate && mode != File::Mode::kCreateTrunc) return CreateFor(path, mode, true);
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE h = CreateFor(path, File::Mode::kReadWrite, true);
    if (h != INVALID_HANDLE_VALUE || !IsNotFound(static_cast<int>(::GetLastError()))) return h;
    h = CreateFor(path, File::Mode::kCreateNew, true);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
    // Created by another program meanwhile, or a link that leads nowhere.
  }
  ::SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

bool IsLinkPoint(HANDLE h, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO ti{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) return true;
  return ti.ReparseTag == IO_REPARSE_TAG_SYMLINK || ti.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// A folder's handle that keeps it from being renamed or removed while held
// (no FILE_SHARE_DELETE); a link or junction is refused when no_reparse.
HANDLE OpenFolderHandle(const std::string& path, bool no_reparse, int* error) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(::GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  int e = 0;
  if (!::GetFileInformationByHandle(h, &fi)) {
    e = static_cast<int>(::GetLastError());
  } else if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    e = ERROR_DIRECTORY;
  } else if (no_reparse && IsLinkPoint(h, fi.dwFileAttributes)) {
    e = ERROR_ACCESS_DENIED;
  }
  if (e != 0) {
    ::CloseHandle(h);
    *error = e;
    return nullptr;
  }
  return h;
}

std::string Child(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path.append(name);
  return path;
}

// Whether the handle lies below the folder's handle, by their final paths
// (both as the file system spells them).
bool LiesBelow(HANDLE h, HANDLE folder) {
  std::string inner = FinalPathOf(h), outer = FinalPathOf(folder);
  if (inner.empty() || outer.empty() || inner.size() <= outer.size() || !inner.starts_with(outer)) return false;
  return outer.back() == '\\' || inner[outer.size()] == '\\';
}

}  // namespace

bool SplitRelative(std::string_view rel, std::vector<std::string_view>* parts) {
  parts->clear();
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t end = std::min(rel.find_first_of("/\\", pos), rel.size());
    std::string_view part = rel.substr(pos, end - pos);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    pos = end + 1;
  }
  return true;
}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)), error_(other.error_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = other.error_;
  }
  return *this;
}

bool Folder::Open(const std::string& path) {
  Close();
  path_ = path.empty() ? "." : path;
  handle_ = OpenFolderHandle(path_, false, &error_);
  if (handle_ != nullptr) error_ = 0;
  return handle_ != nullptr;
}

bool Folder::OpenIn(const Folder& parent, std::string_view rel) {
  Close();
  path_ = parent.path_;
  std::vector<std::string_view> parts;
  if (!SplitRelative(rel, &parts)) {
    error_ = ERROR_ACCESS_DENIED;
    return false;
  }
  // Each part is held until the next is open, so none can be renamed meanwhile.
  HANDLE held = nullptr;
  for (std::string_view part : parts) {
    path_ = Child(path_, part);
    HANDLE next = OpenFolderHandle(path_, true, &error_);
    if (held != nullptr) ::CloseHandle(held);
    held = next;
    if (held == nullptr) return false;
  }
  if (held == nullptr) {
    held = OpenFolderHandle(path_, false, &error_);
    if (held == nullptr) return false;
  } else if (!LiesBelow(held, H(parent.handle_))) {
    ::CloseHandle(held);
    error_ = ERROR_ACCESS_DENIED;
    return false;
  }
  handle_ = held;
  error_ = 0;
  return true;
}

bool Folder::OpenParent(const Folder& child) { return Open(FolderOf(child.path_)); }

void Folder::Close() {
  if (handle_ != nullptr) ::CloseHandle(H(std::exchange(handle_, nullptr)));
}

bool Folder::is_open() const { return handle_ != nullptr; }

// Keeps a handle that names a file on disk, not a folder, device or pipe;
// with no_reparse, not a link either.
bool File::Adopt(void* handle, bool no_reparse) {
  HANDLE h = H(handle);
  BY_HANDLE_FILE_INFORMATION fi{};
  DWORD e = 0;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    e = ERROR_ACCESS_DENIED;
  } else if (!::GetFileInformationByHandle(h, &fi)) {
    e = ::GetLastError();
  } else if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
             (no_reparse && IsLinkPoint(h, fi.dwFileAttributes))) {
    e = ERROR_ACCESS_DENIED;
  }
  if (e != 0) {
    ::CloseHandle(h);
    error_ = static_cast<int>(e);
    return false;
  }
  handle_ = h;
  error_ = 0;
  return true;
}

bool File::Open(const std::string& path, Mode mode, Link link) {
  Close();
  bool no_reparse = link == Link::kRefuse || mode == Mode::kCreateNew;
  HANDLE h = no_reparse ? CreateNoFollow(path, mode) : CreateFor(path, mode, false);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  if (!Adopt(h, no_reparse)) return false;
  if (no_reparse) {
    std::string full = FullPathOf(path);
    size_t sep = full.find_last_of("/\\");
    if (sep != std::string::npos && !IsNamed(handle_, RealPath(FolderOf(full)), std::string_view(full).substr(sep + 1))) {
      Close();
      error_ = ERROR_ACCESS_DENIED;
      return false;
    }
    if (mode == Mode::kCreateTrunc && !Truncate(0)) {  // emptied once it is known to be the name's own
      Close();
      return false;
    }
  }
  return true;
}

bool File::OpenIn(const Folder& folder, std::string_view rel, Mode mode) {
  Close();
  std::vector<std::string_view> parts;
  if (!SplitRelative(rel, &parts) || parts.empty()) {
    error_ = parts.empty() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return false;
  }
  std::string_view leaf = parts.back();
  Folder sub;
  if (!sub.OpenIn(folder, rel.substr(0, static_cast<size_t>(leaf.data() - rel.data())))) {
    error_ = sub.error();
    return false;
  }
  HANDLE h = CreateNoFollow(Child(sub.path(), leaf), mode);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  if (!Adopt(h, true)) return false;
  if (!IsNamed(handle_, FinalPathOf(sub.handle()), leaf)) {
    Close();
    error_ = ERROR_ACCESS_DENIED;
    return false;
  }
  if (mode == Mode::kCreateTrunc && !Truncate(0)) {
    Close();
    return false;
  }
  return true;
}

bool File::Close() {
  if (handle_ == nullptr) return true;
  return ::CloseHandle(H(std::exchange(handle_, nullptr))) || Fail();
}

bool File::ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = At(offset + done);
    DWORD chunk = static_cast<DWORD>(std::min(n - done, kMaxChunk));
    DWORD r = 0;
    if (!::ReadFile(H(handle_), p + done, chunk, &r, &ov)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      *got = done;
      return Fail();
    }
    if (r == 0) break;
    done += r;
  }
  *got = done;
  return true;
}

bool File::WriteAt(uint64_t offset, const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = At(offset + done);
    DWORD chunk = static_cast<DWORD>(std::min(n - done, kMaxChunk));
    DWORD w = 0;
    if (!::WriteFile(H(handle_), p + done, chunk, &w, &ov)) return Fail();
    if (w == 0) {
      error_ = ERROR_WRITE_FAULT;
      return false;
    }
    done += w;
  }
  return true;
}

bool File::Size(uint64_t* size) {
  LARGE_INTEGER li{};
  if (!::GetFileSizeEx(H(handle_), &li)) return Fail();
  *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

bool File::Truncate(uint64_t size) {
  LARGE_INTEGER li{};
  li.QuadPart = static_cast<LONGLONG>(size);
  return (::SetFilePointerEx(H(handle_), li, nullptr, FILE_BEGIN) && ::SetEndOfFile(H(handle_))) || Fail();
}

bool File::Sync() { return ::FlushFileBuffers(H(handle_)) || Fail(); }

bool File::TryLockExclusive() {
  OVERLAPPED ov = At(kLockOffset);
  return ::LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) || Fail();
}

bool File::TryLockShared() {
  OVERLAPPED ov = At(kLockOffset);
  return ::LockFileEx(H(handle_), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) || Fail();
}

bool SyncFolder(const std::string&, int*) { return true; }
bool SyncFolder(const Folder&, int*) { return true; }

std::string FolderOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  // A root keeps its separator: "\" and "C:\".
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

}  // namespace zipcore
