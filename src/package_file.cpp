#include "package_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#endif

#include <algorithm>
#include <vector>

#include "names.h"
#include "os.h"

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

#ifdef _WIN32
constexpr size_t kMaxPath = 32767;
#else
constexpr size_t kMaxPath = PATH_MAX;
#endif

}  // namespace

std::string SourceLinkReason(const std::string& target_dir, const std::string& source_subdir,
                             const std::string& package_path) {
  auto real = [](const std::string& path) { return zipcore::RealPath(path.empty() ? "." : path); };
  std::string target = real(zipcore::ResolvePath(target_dir));
  std::string source = real(zipcore::ResolvePath(target_dir + source_subdir));
  if (target.empty() || source.empty() || zipcore::IsWithin(target, source)) return {};
  // Each part of the path in turn: a link whose own folder lies in the
  // source folder refuses the package.
  std::string resolved = zipcore::ResolvePath(package_path);
  if (resolved.size() >= kMaxPath) return {};  // no system call takes it: nothing can be opened
  for (size_t end = 1; end <= resolved.size(); ++end) {
    if (end < resolved.size() && !zipcore::IsSeparator(resolved[end])) continue;
    std::string prefix = resolved.substr(0, end);
    zipcore::PathInfo info;
    if (zipcore::StatPath(prefix, false, &info) && info.kind == zipcore::EntryKind::kLink) {
      size_t slash = prefix.find_last_of(zipcore::kSeparator == '/' ? "/" : "/\\");
      std::string parent = slash == std::string::npos ? "." : prefix.substr(0, std::max<size_t>(slash, 1));
      if (parent.back() == ':') parent += zipcore::kSeparator;  // "C:" alone names that drive's current folder
      if (zipcore::IsWithin(real(parent), source)) return "it is reached through a link inside the source folder";
    }
  }
  return {};
}

#ifdef _WIN32

bool PackageFileExists(const std::string& path) {
  // The system's search: its first match decides.
  if (path.empty() || zipcore::IsSeparator(path.back())) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

#else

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

#endif
