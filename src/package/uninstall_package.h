// One package given back by an uninstall through the zip component.
#pragma once

#include <string>

#include "zipmaster.h"

// Gives the package back as it was before the first install that changed
// it: sets RootDir (the guard the package is reached below), sets the
// archive name (which reads the package, finishing an add cut short), and
// asks the component to give it back (in DryRun, what it would do). The
// component reports its own failures.
enum class UninstallResult {
  kUninstalled,         // given back (or would be)
  kNothingToUninstall,  // it holds nothing of this installer's: left as it is
  kRefused,             // not given back; the component said why
};
UninstallResult UninstallPackage(TZipMaster& zip, const std::string& root_dir, const std::string& package_path);
