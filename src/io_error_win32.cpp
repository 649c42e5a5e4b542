// The run's I/O errors on Windows: the system's error numbers are the ones
// the messages use.
#include <string>

#include "io_error.h"

int WindowsErrorFromErrno(int err, const std::string& /*path*/) { return err; }

bool IsLockHeldElsewhere(int err) { return err == 33 || err == 32; }  // lock or sharing violation
