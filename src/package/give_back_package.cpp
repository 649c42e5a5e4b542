/*
 * Restores one package and sorts the outcome into three results.
 */
#include "give_back_package.h"

GiveBackResult GiveBackPackage(TZipMaster& zip, const std::string& root_dir, const std::string& package_path) {
  zip.RootDir = root_dir;
  zip.ZipFileName(package_path);
  if (zip.Restore() != ZE_None) return GiveBackResult::kRefused;
  // Restore must run first: this tells its two successes apart.
  return zip.NothingToRestore() ? GiveBackResult::kNothingToGiveBack : GiveBackResult::kGivenBack;
}
