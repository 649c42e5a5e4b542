// The existence test of a package line on POSIX: the folder's names taken as
// the game's platform would list them, matched as its search would.
#include <algorithm>
#include <string>
#include <vector>

#include "names.h"
#include "os.h"
#include "package_file.h"

bool PackageFileExists(const std::string& path) {
  std::string resolved = zipcore::ResolvePath(path);
  size_t slash = resolved.rfind('/');
  std::string folder = slash == std::string::npos ? "" : resolved.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (pattern.empty()) return false;

  zipcore::FolderReader dir;
  if (!dir.Open(folder.empty() ? "." : folder)) return false;
  std::vector<std::string> matches;
  for (std::string_view dots : {".", ".."}) {  // listed by the system too
    if (zipcore::WildcardMatch(pattern, dots)) matches.emplace_back(dots);
  }
  std::string_view name;
  while (dir.Next(&name)) {
    if (zipcore::WildcardMatch(pattern, name)) matches.emplace_back(name);
  }
  if (matches.empty()) return false;

  zipcore::PathInfo info;
  std::string first = folder + *std::min_element(matches.begin(), matches.end());
  return zipcore::StatPath(first, true, &info) && info.kind == zipcore::EntryKind::kFile;
}
