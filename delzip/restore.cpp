// A give-back: the package reached and locked as an add reaches it, what an
// interrupted add or give-back left finished, the keep record found and
// proved (zipcore/keep.h), then the original written back
// (zipcore/give_back.h).
#include "restore.h"

#include <string>

#include "directory.h"
#include "file.h"
#include "give_back.h"
#include "journal.h"
#include "os.h"
#include "package_open.h"
#include "package_place.h"
#include "reporter.h"

namespace delzip {
namespace {

// Each text completes "Cannot give back ...: ", and the caller adds the final full stop; kNone
// yields an empty string.
std::string RefusalText(zipcore::GiveBackRefusal why) {
  switch (why) {
    case zipcore::GiveBackRefusal::kNoKeep:
      return "it holds no record of a translation installed by this installer. Either none was installed into "
             "it, or the game has replaced it since (an update or a repair of the game's files), and the game's "
             "own file check restores its original";
    case zipcore::GiveBackRefusal::kChanged:
      return "the game changed it since the translation was installed (an update or a repair of the game's "
             "files). The game's own file check restores its original";
    case zipcore::GiveBackRefusal::kOriginDamaged:
      return "the record of its original that the install kept inside it is damaged. The game's own file check "
             "restores its original";
    case zipcore::GiveBackRefusal::kNone: break;
  }
  return {};
}

}  // namespace

// Each step relies on the one before: lock the package, finish an interrupted run, get the
// directory, plan from it, then write. A plan-only call takes the same path but opens for reading
// and stops before the write; it too returns DZ_RESTORED when the package can be given back.
int RestorePackage(const DZRestoreRequest& request, RestoreMode mode) {
  const Reporter report(request.callback, request.callback_ctx);
  if (request.archive == nullptr || request.root_dir == nullptr) {
    report.Error("The give-back request is incomplete.");
    return DZ_ERR_STRUCTURE;
  }
  const bool plan_only = mode == RestoreMode::kPlanOnly;
  std::string archive = zipcore::FullPathOfWritten(request.archive);
  zipcore::PackagePlace place;
  zipcore::File pkg;
  zipcore::ReachError why = zipcore::ReachError::kNone;
  int err = 0;
  const Opened opened = OpenPackage(request.archive, request.root_dir, !plan_only, &place, &pkg, &why, &err);
  // Messages use the resolved path once there is one, even if the opening then failed.
  if (!place.path.empty()) archive = place.path;
  const std::string cannot = "Cannot give back " + archive + ": ";
  switch (opened) {
    case Opened::kOpen: break;
    case Opened::kMissing:
      report.Error(cannot + "it does not exist.");
      return DZ_ERR_ABORT;
    case Opened::kRefused:
      report.Refusal(cannot + zipcore::ReachErrorText(why) + ".");
      return DZ_ERR_ABORT;
    case Opened::kBusy:
      report.Error(cannot + "another program is writing it.");
      return DZ_ERR_ABORT;
    case Opened::kReplaced:
      report.Error(cannot + "another program kept replacing it.");
      return DZ_ERR_ABORT;
    case Opened::kSystem:
      report.Error(cannot + SystemError(err) + ".");
      return DZ_ERR_ABORT;
  }
  // The caller's record, when the package is still as it says: its
  // directory, not read again.
  zipcore::PackageState* given = nullptr;
  // The cast checks nothing itself, so the ABI number has to match before the state is touched.
  if (request.state != nullptr && request.state_abi == zipcore::kPackageStateAbi) {
    given = static_cast<zipcore::PackageState*>(request.state);
  }
  // Any doubt about the caller's state makes this false, and the package is then read from the
  // file instead.
  const bool as_stamped = given != nullptr && !given->foreseen && !given->session.open &&
                          zipcore::StillAsStamped(pkg, place, *given);
  // Cleared before anything can be written, so every later exit leaves the state marked as out of
  // date. Its directory is still used below; a plan writes nothing and leaves the mark alone.
  if (given != nullptr && !plan_only) given->valid = false;
  // A matching stamp skips both the recovery and the reading of the directory.
  if (as_stamped) {
  } else if (plan_only) {
    // The package is open only for reading here, so an interrupted run is reported rather than
    // finished, and 0 is returned instead of DZ_RESTORED.
    if (zipcore::NeedsRecovery(place)) {
      // What the earlier run left decides what the package holds.
      report.Warning("An earlier add to or uninstall of " + archive +
                     " was cut short. The uninstall finishes it first, and can tell only then whether the "
                     "package can be given back.");
      return 0;
    }
  } else {
    zipcore::Recovery what{};
    // Comes before ReadDirectory, because finishing an earlier run can change what the package
    // holds.
    if (!zipcore::Recover(place, pkg, &what, &err)) {
      report.Refusal(cannot + "an earlier add to it or uninstall of it was cut short and cannot be finished now (" +
                     SystemError(err) + ").");
      return DZ_ERR_ABORT;
    }
    if (std::string told = zipcore::RecoveryMessage(what, archive); !told.empty()) report.Warning(told);
    // The interrupted run was itself a give-back, and finishing it has done what this call asks.
    if (what == zipcore::Recovery::kGivenBack) return DZ_RESTORED;
  }
  zipcore::Directory read_here;
  if (!as_stamped) {
    const zipcore::ReadError read = zipcore::ReadDirectory(pkg, &read_here);
    // An I/O failure says nothing about the package's content, so it reports the system's error
    // and returns DZ_ERR_ABORT; the other read errors mean a bad directory and return
    // DZ_ERR_STRUCTURE.
    if (read == zipcore::ReadError::kIo) {
      report.Error(cannot + SystemError(pkg.error()) + ".");
      return DZ_ERR_ABORT;
    }
    if (read != zipcore::ReadError::kNone) {
      report.Refusal(cannot + "its directory cannot be read (" + ReadErrorText(read) +
                     "). The game's own file check restores its original.");
      return DZ_ERR_STRUCTURE;
    }
  }
  // A reference, not a copy: the caller's state has to stay in place until this call returns.
  const zipcore::Directory& dir = as_stamped ? given->dir : read_here;
  zipcore::GiveBackPlan plan;
  zipcore::GiveBackRefusal refusal = zipcore::GiveBackRefusal::kNone;
  // False means the planning itself failed, with the cause in err; a package that does not qualify
  // comes back as true with a refusal set, so both are tested.
  if (!zipcore::PlanGiveBack(pkg, dir, &plan, &refusal, &err, zipcore::OldDirectoryOf(dir))) {
    report.Error(cannot + SystemError(err) + ".");
    return DZ_ERR_ABORT;
  }
  if (refusal != zipcore::GiveBackRefusal::kNone) {
    report.Refusal(cannot + RefusalText(refusal) + ".");
    return DZ_ERR_ABORT;
  }
  if (plan_only) {
    report.PlannedGiveBack(archive, plan.bytes(), plan.keep.orig_size);
    return DZ_RESTORED;
  }
  // A failure here is sent as Error, not Refusal, because part of the original may already be
  // written and "The package was not changed." could be untrue.
  if (!zipcore::GiveBack(place, pkg, plan, &err)) {
    report.Error(cannot + SystemError(err) + ". What was given back so far is finished when " + archive +
                 " is next opened.");
    return DZ_ERR_ABORT;
  }
  return DZ_RESTORED;
}

}  // namespace delzip
