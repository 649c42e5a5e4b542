// A give-back: the package reached as an add reaches it (ReachForCall: open
// and locked, what an interrupted add or give-back left finished), the keep record found and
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

// What a give-back says where ReachForCall did not read the package (got
// is neither kHeld nor kRead), and the call's result.
int NotReachedForGiveBack(const Reporter& report, const std::string& archive, Reached got, const Reach& r,
                          const zipcore::File& pkg) {
  switch (got) {
    case Reached::kHeld:
    case Reached::kRead: break;
    case Reached::kMissing:
      report.Error(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackMissing)});
      return DZ_ERR_ABORT;
    case Reached::kNotOpened:
      switch (r.opened) {
        case Opened::kRefused: report.Refusal(Hu::kCannotGiveBack, {archive, zipcore::ReachErrorText(r.why)}); break;
        case Opened::kBusy: report.Error(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackBusy)}); break;
        case Opened::kReplaced: report.Error(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackReplaced)}); break;
        case Opened::kOpen:
        case Opened::kMissing:
        case Opened::kSystem: report.Error(Hu::kCannotGiveBack, {archive, SystemError(r.err)}); break;
      }
      return DZ_ERR_ABORT;
    case Reached::kLeftOver:
      // What the earlier run left decides what the package holds.
      report.Warning(Hu::kGiveBackAfterRecovery, {archive});
      return 0;
    case Reached::kStuck:
      report.Refusal(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackStuck, {SystemError(r.err)})});
      return DZ_ERR_ABORT;
    case Reached::kGivenBack: return DZ_RESTORED;
    case Reached::kUnread:
      if (r.read == zipcore::ReadError::kIo) {
        report.Error(Hu::kCannotGiveBack, {archive, SystemError(pkg.error())});
        return DZ_ERR_ABORT;
      }
      report.Refusal(Hu::kCannotGiveBack, {archive, OwnText(Hu::kGiveBackUnreadable, {ReadErrorText(r.read)})});
      return DZ_ERR_STRUCTURE;
    case Reached::kUnstamped: return DZ_ERR_EXCEPTION;  // a give-back stamps nothing
  }
  return DZ_ERR_EXCEPTION;  // (read: not a failure)
}

// Plans the give-back of the package whose directory is dir. False where
// the call ends here, having said why (*result: its result): the plan
// could not be made (*err), the package holds nothing of ours, or what it
// holds cannot be given back.
bool PlanOrRefuse(const Reporter& report, const std::string& archive, zipcore::File& pkg,
                  const zipcore::Directory& dir, bool plan_only, zipcore::GiveBackPlan* plan, int* result, int* err) {
  zipcore::GiveBackRefusal refusal = zipcore::GiveBackRefusal::kNone;
  if (!zipcore::PlanGiveBack(pkg, dir, plan, &refusal, err, zipcore::OldDirectoryOf(dir), !plan_only)) {
    report.Error(Hu::kCannotGiveBack, {archive, SystemError(*err)});
    *result = DZ_ERR_ABORT;
    return false;
  }
  if (refusal == zipcore::GiveBackRefusal::kNoKeep) {
    bool shows = true;
    if (!ShowsAnAdd(pkg, dir, &shows, err)) {
      report.Error(Hu::kCannotGiveBack, {archive, SystemError(*err)});
      *result = DZ_ERR_ABORT;
      return false;
    }
    if (!shows) {
      *result = DZ_UNTOUCHED;  // nothing of ours: nothing to give back
      return false;
    }
  }
  if (refusal != zipcore::GiveBackRefusal::kNone) {
    report.Refusal(Hu::kCannotGiveBack, {archive, RefusalText(refusal)});
    *result = DZ_ERR_ABORT;
    return false;
  }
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
  zipcore::PackageState read_here;
  Reach r;
  const Reached got = ReachForCall(plan_only ? ReachFor::kPlanRestore : ReachFor::kRestore, request.archive,
                                   request.root_dir, request.state, report, &place, &pkg, &read_here, &r);
  if (!place.path.empty()) archive = place.path;
  if (got != Reached::kHeld && got != Reached::kRead) return NotReachedForGiveBack(report, archive, got, r, pkg);
  int err = 0;
  zipcore::GiveBackPlan plan;
  if (int result = 0; !PlanOrRefuse(report, archive, pkg, r.state->dir, plan_only, &plan, &result, &err)) return result;
  if (plan_only) {
    report.PlannedRestore(archive, plan.bytes(), plan.keep.orig_size);
    return DZ_RESTORED;
  }
  if (!zipcore::GiveBack(place, pkg, plan, &err)) {
    report.Error(Hu::kGiveBackHalfDone, {archive, SystemError(err)});
    return DZ_ERR_ABORT;
  }
  return DZ_RESTORED;
}

}  // namespace delzip
