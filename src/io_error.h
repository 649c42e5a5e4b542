// I/O failures of the install run. The run stops at the first failed open,
// read, write or close of the script or the log; the failure travels up as an
// EInOutError carrying a Windows-style error number, and the application
// shows its message in the error box.
#pragma once

#include <stdexcept>
#include <string>

// The file may not be used: no permission, or not a file the run may take
// (a folder, a device, a link where a file must be itself).
constexpr int kAccessDenied = 5;
// Another process holds the file.
constexpr int kSharingViolation = 32;

class EInOutError : public std::runtime_error {
 public:
  // code is a Windows-style error number (2 = file not found, ...); the
  // message is IoErrorMessage(code). path is the file it happened to, as
  // the run named it.
  explicit EInOutError(int code, std::string path = {});
  int ErrorCode() const { return code_; }
  const std::string& Path() const { return path_; }

 private:
  int code_;
  std::string path_;
};

// The message of an I/O error: "File not found" (2), "Invalid filename" (3),
// "Too many open files" (4), "File access denied" (5), otherwise
// "I/O error N".
std::string IoErrorMessage(int code);

// Maps a POSIX errno to the Windows error number the messages use:
//   ENOENT -> 2, ENOTDIR -> 3, EMFILE/ENFILE -> 4,
//   EACCES/EPERM/EROFS/EISDIR -> 5, EBADF -> 6, ENOMEM -> 8, EBUSY/ETXTBSY -> 32,
//   EAGAIN (a lock held elsewhere) -> 33, EEXIST -> 80, EINVAL -> 87,
//   ENOSPC/EDQUOT -> 112, ENAMETOOLONG -> 206, EFBIG -> 223, EIO -> 1117;
//   any other errno is kept as its own number.
// A file that is not one the run may take is access denied (5) as well:
// ELOOP (a link refused where a file must be itself, or a ring of links),
// and ENXIO/ENODEV (a socket, or a device without its driver).
// path, when given, tells ENOENT apart: a missing folder on the way to the
// file is 3 (path not found), as on Windows. On Windows err is the system's
// own number already and is kept (a link refused there is access denied).
int WindowsErrorFromErrno(int err, const std::string& path = {});

// Whether a failed lock (File::TryLockExclusive) failed because another
// process holds the file.
bool IsLockHeldElsewhere(int err);

// Throws EInOutError for the system error err met while working on path.
[[noreturn]] void ThrowIoError(int err, const std::string& path = {});

// The text of the error box for a message: a full stop is added when the
// message's last character sorts after the full stop (letters and digits do).
std::string ErrorBoxText(const std::string& message);
