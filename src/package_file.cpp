#include "package_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <vector>

#include "names.h"
#include "os.h"
#include "package_place.h"

std::string OutsideTargetReason(std::string_view package_name) {
  switch (zipcore::LeavesFolder(package_name)) {
    case zipcore::Leaves::kAbsolute: return "the package name is an absolute path";
    case zipcore::Leaves::kDrive: return "the package name holds a drive letter";
    case zipcore::Leaves::kClimbs: return "the package name climbs out of the target folder";
    case zipcore::Leaves::kNo: break;
  }
  return {};
}

std::string SourceLinkReason(const std::string& target_dir, const std::string& source_subdir,
                             const std::string& package_path) {
  auto full = [](const std::string& path) { return zipcore::FullPathOf(zipcore::ResolvePath(path)); };
  std::string source = zipcore::RealPath(full(target_dir + source_subdir));
  if (source.empty()) return {};
  // The same walk an add makes: what it refuses is refused here, with the
  // reason, before any file line is tried.
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  if (zipcore::ReachPackage(full(package_path), source, &place, &why, &err) ||
      why != zipcore::ReachError::kGuardedLink) {
    return {};  // a missing folder and the like: the existence test speaks for them
  }
  return zipcore::ReachErrorText(why);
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
