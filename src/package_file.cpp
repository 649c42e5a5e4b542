#include "package_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "names.h"

std::string OutsideTargetReason(std::string_view package_name) {
  if (!package_name.empty() && (package_name[0] == '\\' || package_name[0] == '/')) {
    return "the package name is an absolute path";
  }
  if (package_name.size() >= 2 && package_name[1] == ':') return "the package name holds a drive letter";
  int depth = 0;
  std::string name = zipcore::ToSlashes(package_name);
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = std::min(name.find('/', pos), name.size());
    std::string_view part = std::string_view(name).substr(pos, slash - pos);
    if (part == "..") {
      if (--depth < 0) return "the package name climbs out of the target folder";
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = slash + 1;
  }
  return {};
}

bool PackageFileExists(const std::string& path) {
  std::string resolved = zipcore::ResolvePath(path);
  size_t slash = resolved.rfind('/');
  std::string folder = slash == std::string::npos ? "" : resolved.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
  if (pattern.empty()) return false;

  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    if (zipcore::WildcardMatch(pattern, entry->d_name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (matches.empty()) return false;

  std::string first = folder + *std::min_element(matches.begin(), matches.end());
  struct stat st {};
  return ::stat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
