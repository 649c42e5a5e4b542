#include "package_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <limits.h>

#include <algorithm>
#include <cstdlib>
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

namespace {

// The path with every link and dot part followed, or empty when it does not
// exist.
std::string PhysicalPath(const std::string& path) {
  std::string out;
  if (char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr)) {
    out = real;
    std::free(real);
  }
  return out;
}

// Whether path equals folder or lies under it (both physical).
bool Inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::string SourceLinkReason(const std::string& target_dir, const std::string& source_subdir,
                             const std::string& package_path) {
  std::string target = PhysicalPath(zipcore::ResolvePath(target_dir));
  std::string source = PhysicalPath(zipcore::ResolvePath(target_dir + source_subdir));
  if (target.empty() || source.empty() || Inside(target, source)) return {};
  // Each part of the path in turn: a link whose own folder lies in the
  // source folder refuses the package.
  std::string resolved = zipcore::ResolvePath(package_path);
  if (resolved.size() >= PATH_MAX) return {};  // no system call takes it: nothing can be opened
  for (size_t end = resolved.find('/', 1);; end = resolved.find('/', end + 1)) {
    std::string prefix = resolved.substr(0, end);
    struct stat st {};
    if (!prefix.empty() && ::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      size_t slash = prefix.rfind('/');
      std::string parent = PhysicalPath(slash == std::string::npos ? "." : prefix.substr(0, std::max<size_t>(slash, 1)));
      if (!parent.empty() && Inside(parent, source)) return "it is reached through a link inside the source folder";
    }
    if (end == std::string::npos) return {};
  }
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
