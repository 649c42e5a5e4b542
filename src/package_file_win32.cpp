// The existence test of a package line on Windows: the system's own search,
// whose first match decides.
#include <windows.h>

#include "os.h"
#include "package_file.h"

bool PackageFileExists(const std::string& path) {
  // The system's search: its first match decides.
  if (path.empty() || zipcore::IsSeparator(path.back())) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
