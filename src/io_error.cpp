#include "io_error.h"

#include <cerrno>

#include "file.h"
#include "os.h"

EInOutError::EInOutError(int code) : std::runtime_error(IoErrorMessage(code)), code_(code) {}

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    default: return "I/O error " + std::to_string(code);
  }
}

#ifdef _WIN32

// The system's error numbers are the ones the messages use.
int WindowsErrorFromErrno(int err, const std::string& /*path*/) { return err; }

bool IsLockHeldElsewhere(int err) { return err == 33 || err == 32; }  // lock or sharing violation

#else

namespace {

bool IsFolder(const std::string& path) {
  zipcore::PathInfo info;
  return zipcore::StatPath(path, true, &info) && info.kind == zipcore::EntryKind::kFolder;
}

}  // namespace

int WindowsErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case ENOENT: return !path.empty() && !IsFolder(zipcore::FolderOf(path)) ? 3 : 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case ENXIO:
    case ENODEV: return kAccessDenied;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EBUSY:
    case ETXTBSY: return 32;
    case EAGAIN: return 33;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC:
    case EDQUOT: return 112;
    case ENAMETOOLONG: return 206;
    case EFBIG: return 223;
    case EIO: return 1117;
    default: return err;
  }
}

bool IsLockHeldElsewhere(int err) { return err == EWOULDBLOCK; }

#endif

void ThrowIoError(int err, const std::string& path) { throw EInOutError(WindowsErrorFromErrno(err, path)); }

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
