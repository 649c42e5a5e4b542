// Internal to the records' files: a failed call on an open file, told.
#pragma once

#include "file.h"
#include "os.h"

namespace zipcore {

// Sets *err to the file's error number (else the system's last one) and
// returns false, for `return Failed(f, err);`.
inline bool Failed(File& f, int* err) {
  *err = f.error() != 0 ? f.error() : IoErrorCode();
  return false;
}

}  // namespace zipcore
