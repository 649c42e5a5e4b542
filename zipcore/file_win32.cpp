/*
 * Implements File and the folder helpers on Win32 handles. Open stores the handle, the other
 * methods work on it, and Close gives it up; null means that nothing is open. Reads, writes and
 * locks pass their offset in an OVERLAPPED built by At, and failing calls go through Fail, which
 * stores GetLastError() for error().
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "file.h"

namespace zipcore {
namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

// ReadFile and WriteFile take at most a DWORD's worth at a time.
constexpr size_t kMaxChunk = size_t{1} << 30;

// Splits the 64-bit offset into two halves: 0x100000002 becomes Offset 2 and OffsetHigh 1.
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
  // Must come before any other API call, which could overwrite the thread's last error.
  error_ = static_cast<int>(::GetLastError());
  return false;
}

bool File::Open(const std::string& path, Mode mode) {
  Close();
  // These defaults serve the writing modes, which differ only in disposition; kRead replaces
  // access and share.
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead:
      access = GENERIC_READ;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case Mode::kReadWrite: break;
    case Mode::kCreateNew: disposition = CREATE_NEW; break;
    case Mode::kCreateTrunc: disposition = CREATE_ALWAYS; break;
    case Mode::kCreate: disposition = OPEN_ALWAYS; break;
  }
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS (access denied).
  HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure with INVALID_HANDLE_VALUE, which is not null. Returning before the
  // assignment keeps handle_ null, as is_open() and Close() expect.
  if (h == INVALID_HANDLE_VALUE) return Fail();
  handle_ = h;
  error_ = 0;
  return true;
}

bool File::Close() {
  if (handle_ == nullptr) return true;
  // The member is nulled before the result is known, so a failed close is not tried again by the
  // destructor.
  return ::CloseHandle(H(std::exchange(handle_, nullptr))) || Fail();
}

bool File::ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov = At(offset + done);
    // A request of 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB, with the offset rebuilt from done
    // on each pass.
    DWORD chunk = static_cast<DWORD>(std::min(n - done, kMaxChunk));
    DWORD r = 0;
    if (!::ReadFile(H(handle_), p + done, chunk, &r, &ov)) {
      // Reading at or past the end with an explicit offset fails with this code; it counts as a
      // short read, so *got tells the caller.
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
    // A write that succeeds without moving any bytes would repeat forever, so it is reported as a
    // write fault.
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
  // SetEndOfFile cuts or extends at the file pointer, so the pointer has to be moved first.
  // ReadSome and WriteAt give their own offsets and don't depend on it.
  return (::SetFilePointerEx(H(handle_), li, nullptr, FILE_BEGIN) && ::SetEndOfFile(H(handle_))) || Fail();
}

bool File::Sync() { return ::FlushFileBuffers(H(handle_)) || Fail(); }

bool File::TryLockExclusive() {
  OVERLAPPED ov = At(kLockOffset);
  // The range is 1 byte (low half 1, high half 0). LOCKFILE_FAIL_IMMEDIATELY makes a conflicting
  // lock return false instead of waiting.
  return ::LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) || Fail();
}

bool File::TryLockShared() {
  OVERLAPPED ov = At(kLockOffset);
  return ::LockFileEx(H(handle_), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) || Fail();
}

bool SyncFolder(const std::string&, int*) { return true; }

std::string FolderOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  // A root keeps its separator: "\" and "C:\".
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  // "C:\dir\a.zip" gives "C:\dir", without the separator.
  return path.substr(0, sep);
}

}  // namespace zipcore
