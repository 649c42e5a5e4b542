/*
 * Restores one package; the run picks its log entry from the result.
 */
#include "uninstall_package.h"

UninstallResult UninstallPackage(TZipMaster& zip, const std::string& root_dir, const std::string& package_path) {
  zip.RootDir = root_dir;
  zip.ZipFileName(package_path);
  // The run logs a refusal as kPackageMissing.
  if (zip.Restore() != ZE_None) return UninstallResult::kRefused;
  return zip.NothingToRestore() ? UninstallResult::kNothingToUninstall : UninstallResult::kUninstalled;
}
