// Reaching and opening a package for one library call (an add, a plan, a
// give-back), the same way for each.
#pragma once

#include <string>

#include "delzip.h"
#include "directory.h"
#include "file.h"
#include "journal.h"
#include "package_place.h"
#include "reporter.h"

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

// The call a package is reached for.
enum class ReachFor {
  kAdd,           // DZ_Add: what an earlier add left is finished first
  kPlan,          // DZ_Plan: the package read as it stands
  kRestore,       // DZ_Restore: as kAdd, and the state is the package's no more
  kPlanRestore,   // DZ_PlanRestore: stops where something was left over
};

// How far ReachForCall got.
enum class Reached {
  kHeld,        // the caller's state is still the package's: its directory, nothing read
  kRead,        // the directory read (after recovery, where one was due)
  kMissing,     // no file at the name
  kNotOpened,   // Reach::opened (and why, err) tells
  kLeftOver,    // kPlanRestore: an earlier add or give-back was left at the package
  kStuck,       // recovery failed (err): the journal stays
  kGivenBack,   // recovery finished a give-back cut short: the package is its original
  kUnread,      // the directory cannot be read
  kUnstamped,   // what the package is now could not be told (err)
};

// What ReachForCall found, for the caller to say in its own words.
struct Reach {
  // Where the package's directory is: the caller's state (held, or read
  // into for an add) or the caller's own `local`.
  zipcore::PackageState* state = nullptr;
  zipcore::PackageState* given = nullptr;  // the caller's state, when it gave one
  Opened opened = Opened::kOpen;
  zipcore::ReachError why = zipcore::ReachError::kNone;
  zipcore::ReadError read = zipcore::ReadError::kNone;  // kUnread (kIo: the package's error())
  int err = 0;                                          // kNotOpened, kStuck, kUnstamped
};

// The steps every call takes to its package, in order: reached, opened and
// locked (OpenPackage); the caller's state (the request's) taken
// when the package is still as it says; otherwise what an earlier add or
// give-back left finished and the directory read (RecoverAndRead), into
// the state for an add. `archive` and `root_dir` as the request has them.
Reached ReachForCall(ReachFor call, const char* archive, const char* root_dir, DZState** slot,
                     const Reporter& report, zipcore::PackagePlace* place, zipcore::File* pkg,
                     zipcore::PackageState* local, Reach* r);
// Recovery (zipcore::Recover, for kAdd and kRestore; its message sent as
// a warning), then the directory read into *dir.
Reached RecoverAndRead(ReachFor call, const Reporter& report, const zipcore::PackagePlace& place, zipcore::File& pkg,
                       zipcore::Directory* dir, Reach* r);

// A system error number as a message tells it (0: the file ended early).
std::string SystemError(int err);
// Why a directory could not be read, as a message tells it.
std::string ReadErrorText(zipcore::ReadError e);

// Whether the open package is still the file at its name: another program
// may rename a new file (or a link) over the name while a call runs (on
// Windows the share mode prevents that).
bool StillAtName(zipcore::File& pkg, const zipcore::PackagePlace& place);

}  // namespace delzip
