#include "package_file.h"

#include "names.h"
#include "os.h"
#include "own_text.h"
#include "package_place.h"

std::string OutsideTargetReason(std::string_view package_name) {
  switch (zipcore::LeavesFolder(package_name)) {
    case zipcore::Leaves::kAbsolute: return OwnText(Hu::kNameAbsolute);
    case zipcore::Leaves::kDrive: return OwnText(Hu::kNameDrive);
    case zipcore::Leaves::kClimbs: return OwnText(Hu::kNameClimbs);
    case zipcore::Leaves::kNo: break;
  }
  return {};
}

std::string SourceLinkReason(const std::string& target_dir, const std::string& source_subdir,
                             const std::string& package_path) {
  // The same walk an add makes: what it refuses is refused here, with the
  // reason, before any file line is tried.
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  if (zipcore::ReachWrittenPackage(package_path, target_dir + source_subdir, &place, &why, &err) ||
      why != zipcore::ReachError::kGuardedLink) {
    return {};  // a missing folder and the like: the existence test speaks for them
  }
  return zipcore::ReachErrorText(why);
}

std::string PackageIdentity(const std::string& package_path, const std::string& source_dir) {
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  if (!zipcore::ReachWrittenPackage(package_path, source_dir, &place, &why, &err)) {
    return zipcore::FullPathOfWritten(package_path);
  }
  zipcore::PathInfo info;
  if (!zipcore::StatIn(place.folder, place.leaf, true, &info)) return place.path;
  return "file " + std::to_string(info.id.volume) + ":" + std::to_string(info.id.index);
}
