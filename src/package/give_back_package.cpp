/*
 * Points the zip component at one package and restores it.
 */
#include "give_back_package.h"

bool GiveBackPackage(TZipMaster& zip, const std::string& root_dir, const std::string& package_path) {
  zip.RootDir = root_dir;
  zip.ZipFileName(package_path);
  return zip.Restore() == ZE_None;
}
