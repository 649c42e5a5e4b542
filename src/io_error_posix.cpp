// The run's I/O errors on POSIX: errno values as the Windows error numbers
// the messages use.
#include <cerrno>
#include <string>

#include "file.h"
#include "io_error.h"
#include "os.h"

namespace {

bool IsFolder(const std::string& path) {
  zipcore::PathInfo info;
  return zipcore::StatPath(path, true, &info) && info.kind == zipcore::EntryKind::kFolder;
}

}  // namespace

int WindowsErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    // With the path "a/b.txt", a missing folder a gives 3, while a missing b.txt in an existing
    // folder gives 2. An empty path skips the look at the folder and gives 2.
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

// Takes the raw errno, so it has to be asked before WindowsErrorFromErrno maps the number to 33,
// which would no longer match.
bool IsLockHeldElsewhere(int err) { return err == EWOULDBLOCK; }
