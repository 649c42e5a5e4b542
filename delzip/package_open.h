// Reaching and opening a package for one library call (an add, a plan, a
// give-back), the same way for each.
#pragma once

#include <string>

#include "directory.h"
#include "file.h"
#include "package_place.h"

namespace delzip {

enum class Opened {
  kOpen,      // open and locked
  kMissing,   // no file at the name (an add creates it)
  kRefused,   // the name cannot be reached as a package: *why tells
  kBusy,      // another program holds it locked
  kReplaced,  // another program kept renaming files over the name
  kSystem,    // the system refused: *err tells
};

// Reaches the package anew for every call (a name checked when the script
// selected it may have been swapped since), opens and locks it: for
// writing, exclusively; otherwise as a reader that keeps out a writer. A file
// renamed over the name between the opening and the lock is opened anew. The
// links inside the source folder came with the translation: none of them is
// followed to a package.
Opened OpenPackage(const char* archive, const char* root_dir, bool for_writing, zipcore::PackagePlace* place,
                   zipcore::File* pkg, zipcore::ReachError* why, int* err);

// A system error number as a message tells it (0: the file ended early).
std::string SystemError(int err);
// Why a directory could not be read, as a message tells it.
std::string ReadErrorText(zipcore::ReadError e);

// Whether the open package is still the file at its name: another program
// may rename a new file (or a link) over the name while a call runs (on
// Windows the share mode prevents that).
bool StillAtName(zipcore::File& pkg, const zipcore::PackagePlace& place);

}  // namespace delzip
