// One file line of the install script added to one package through the zip
// component, with the component's calls in their fixed order.
#pragma once

#include <string>

#include "zipmaster.h"

// Adds the files that spec names below root_dir to the package: empties the
// spec list, sets RootDir, appends spec as the list's only entry, sets the
// archive name (which reads the package's directory), sets the options to
// folder names kept and sub-folders searched, and runs the add. The
// component reports its own failures. Returns the number of files added (in
// DryRun, planned); 0 when the add reported an error or added nothing.
int AddFileLine(TZipMaster& zip, const std::string& root_dir, const std::string& spec,
                 const std::string& package_path);

