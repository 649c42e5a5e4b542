// A give-back: the package reached and locked as an add reaches it, what an
// interrupted add or give-back left finished, the keep record found and
// proved (zipcore/records/keep.h), then the original written back
// (zipcore/records/give_back.h).
#include "restore.h"

#include <algorithm>
#include <string>
#include <vector>

#include "directory.h"
#include "file.h"
#include "give_back.h"
#include "journal.h"
#include "layout.h"
#include "os.h"
#include "own_text.h"
#include "package_open.h"
#include "package_place.h"
#include "reporter.h"

namespace delzip {
namespace {

std::string RefusalText(zipcore::GiveBackRefusal why) {
  switch (why) {
    case zipcore::GiveBackRefusal::kNoKeep:
      return OwnText(Hu::kGiveBackNoKeep);
    case zipcore::GiveBackRefusal::kChanged:
      return OwnText(Hu::kGiveBackChanged);
    case zipcore::GiveBackRefusal::kOriginDamaged:
      return OwnText(Hu::kGiveBackOriginDamaged);
    case zipcore::GiveBackRefusal::kOverclaims:
      return OwnText(Hu::kGiveBackOverclaims);
    case zipcore::GiveBackRefusal::kNone: break;
  }
  return {};
}

// Whether a package without a keep record of ours still shows an add of
// ours (*shows), which would have to be given back: bytes between its
// entries or before its directory that no entry accounts for (where adds
// leave replaced records, their keep and origin records, a token record), a
// record before its first entry (a package written anew for readers that
// walk from there keeps none), an entry whose local header carries an add's
// mark (the first entry of a package an install created), or an entry that
// cannot be measured, where nobody can tell. False on a read failure (*err).
bool ShowsAnAdd(zipcore::File& pkg, const zipcore::Directory& dir, bool* shows, int* err) {
  *shows = true;
  std::vector<const zipcore::CentralEntry*> entries;
  entries.reserve(dir.entries.size());
  for (const zipcore::CentralEntry& e : dir.entries) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const zipcore::CentralEntry* a, const zipcore::CentralEntry* b) { return a->local_offset < b->local_offset; });
  uint64_t next = entries.empty() ? dir.cd_start : entries.front()->local_offset;
  if (RecordBeforeFirstEntry(pkg, dir)) return true;
  for (const zipcore::CentralEntry* e : entries) {
    if (e->local_offset != next) return true;
    uint8_t h[zipcore::kLocalFixed];
    if (!pkg.ReadAt(e->local_offset, h, sizeof h)) {
      *err = pkg.error();
      return *err == 0;  // cut short: unmeasurable
    }
    const zipcore::LocalHeader local = zipcore::ReadLocalHeader(h);
    std::string extra(local.extra_length, '\0');
    if (!pkg.ReadAt(e->local_offset + local.extra_at(), extra.data(), extra.size())) {
      *err = pkg.error();
      return *err == 0;
    }
    for (size_t at = 0; at + 4 <= extra.size();) {
      const auto u16 = [&](size_t i) {
        return static_cast<uint16_t>(static_cast<uint8_t>(extra[i]) | static_cast<uint8_t>(extra[i + 1]) << 8);
      };
      if (u16(at) == zipcore::kExtraAddMark) return true;
      at += 4 + size_t{u16(at + 2)};
    }
    uint64_t span = 0;
    switch (LocalSpan(pkg, *e, &span)) {
      case SpanResult::kOk: break;
      case SpanResult::kIo: *err = pkg.error(); return false;
      case SpanResult::kUnmeasurable: return true;
    }
    next = e->local_offset + span;
  }
  *shows = next != dir.cd_start;
  return true;
}

}  // namespace

int RestorePackage(const DZRestoreRequest& request, RestoreMode mode) {
  const Reporter report(request.callback, request.callback_ctx);
  if (request.archive == nullptr || request.root_dir == nullptr) {
    report.Error(Hu::kGiveBackRequestIncomplete);
    return DZ_ERR_STRUCTURE;
  }
  const bool plan_only = mode == RestoreMode::kPlanOnly;
  std::string archive = zipcore::FullPathOfWritten(request.archive);
  zipcore::PackagePlace place;
  zipcore::File pkg;
  zipcore::ReachError why = zipcore::ReachError::kNone;
  int err = 0;
  const Opened opened = OpenPackage(request.archive, request.root_dir, !plan_only, &place, &pkg, &why, &err);
  if (!place.path.empty()) archive = place.path;
  switch (opened) {
    case Opened::kOpen: break;
    case Opened::kMissing:
      report.Error(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackMissing)});
      return DZ_ERR_ABORT;
    case Opened::kRefused:
      report.Refusal(Hu::kCannotGiveBack, {archive, zipcore::ReachErrorText(why)});
      return DZ_ERR_ABORT;
    case Opened::kBusy:
      report.Error(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackBusy)});
      return DZ_ERR_ABORT;
    case Opened::kReplaced:
      report.Error(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackReplaced)});
      return DZ_ERR_ABORT;
    case Opened::kSystem:
      report.Error(Hu::kCannotGiveBack, {archive, SystemError(err)});
      return DZ_ERR_ABORT;
  }
  // The caller's record, when the package is still as it says: its
  // directory, not read again.
  zipcore::PackageState* given = nullptr;
  if (request.state != nullptr && request.state_abi == zipcore::kPackageStateAbi) {
    given = static_cast<zipcore::PackageState*>(request.state);
  }
  const bool as_stamped = given != nullptr && !given->foreseen && !given->session.open &&
                          zipcore::StillAsStamped(pkg, place, *given);
  if (given != nullptr && !plan_only) given->valid = false;
  if (as_stamped) {
  } else if (plan_only) {
    if (zipcore::NeedsRecovery(place)) {
      // What the earlier run left decides what the package holds.
      report.Warning(Hu::kGiveBackAfterRecovery, {archive});
      return 0;
    }
  } else {
    zipcore::Recovery what{};
    if (!zipcore::Recover(place, pkg, &what, &err)) {
      report.Refusal(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackStuck, {SystemError(err)})});
      return DZ_ERR_ABORT;
    }
    if (std::string told = zipcore::RecoveryMessage(what, archive); !told.empty()) report.Warning(told);
    if (what == zipcore::Recovery::kGivenBack) return DZ_RESTORED;
  }
  zipcore::Directory read_here;
  if (!as_stamped) {
    const zipcore::ReadError read = zipcore::ReadDirectory(pkg, &read_here);
    if (read == zipcore::ReadError::kIo) {
      report.Error(Hu::kCannotGiveBack, {archive, SystemError(pkg.error())});
      return DZ_ERR_ABORT;
    }
    if (read != zipcore::ReadError::kNone) {
      report.Refusal(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackUnreadable, {ReadErrorText(read)})});
      return DZ_ERR_STRUCTURE;
    }
  }
  const zipcore::Directory& dir = as_stamped ? given->dir : read_here;
  zipcore::GiveBackPlan plan;
  zipcore::GiveBackRefusal refusal = zipcore::GiveBackRefusal::kNone;
  if (!zipcore::PlanGiveBack(pkg, dir, &plan, &refusal, &err, zipcore::OldDirectoryOf(dir), !plan_only)) {
    report.Error(Hu::kCannotGiveBack, {archive, SystemError(err)});
    return DZ_ERR_ABORT;
  }
  if (refusal == zipcore::GiveBackRefusal::kNoKeep) {
    bool shows = true;
    if (!ShowsAnAdd(pkg, dir, &shows, &err)) {
      report.Error(Hu::kCannotGiveBack, {archive, SystemError(err)});
      return DZ_ERR_ABORT;
    }
    if (!shows) return DZ_UNTOUCHED;  // nothing of ours: nothing to give back
  }
  if (refusal != zipcore::GiveBackRefusal::kNone) {
    report.Refusal(Hu::kCannotGiveBack, {archive, RefusalText(refusal)});
    return DZ_ERR_ABORT;
  }
  if (plan_only) {
    report.PlannedGiveBack(archive, plan.bytes(), plan.keep.orig_size);
    return DZ_RESTORED;
  }
  if (!zipcore::GiveBack(place, pkg, plan, &err)) {
    report.Error(Hu::kGiveBackHalfDone, {archive, SystemError(err)});
    return DZ_ERR_ABORT;
  }
  return DZ_RESTORED;
}

}  // namespace delzip
