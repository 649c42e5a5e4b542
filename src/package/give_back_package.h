// One package given back by an uninstall through the zip component.
#pragma once

#include <string>

#include "zipmaster.h"

// Gives the package back as it was before the first install that changed
// it: sets RootDir (the guard the package is reached below), sets the
// archive name (which reads the package, finishing an add cut short), and
// asks the component to give it back (in DryRun, what it would do). The
// component reports its own failures. True when it was (or would be) given
// back.
bool GiveBackPackage(TZipMaster& zip, const std::string& root_dir, const std::string& package_path);
