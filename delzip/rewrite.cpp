// Append or rewrite: writing a package anew to a temporary file (a new
// package, a compaction, a live first record), the policy that picks it,
// and where a record moved to the front may go.
#include "add.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "add_internal.h"
#include "entry_writer.h"
#include "give_back.h"
#include "hash.h"
#include "journal.h"
#include "layout.h"
#include "os.h"
#include "output.h"
#include "own_text.h"
#include "package_open.h"
#include "plan.h"
#include "zip_format.h"

namespace delzip {
namespace {

// Writes the change set at out's position in target: the new entries, then
// the directory and end record. kept_offsets as for BuildDirectory. Returns
// the number of files written, or a DZ_ERR_* code having said why; the
// caller commits or undoes.
int WriteChangeSet(Job& job, File& target, Output& out, const Directory& dir, const Plan& plan,
                   const std::vector<uint64_t>* kept_offsets, zipcore::RewriteKeep* keep) {
  EntryWriter writer(out, job.files, job.utf8_names, job.request.level, job.password, job.zip64, job.report,
                     job.total_bytes, nullptr);
  if (!WriteNewEntries(job, writer, out, target)) return job.result;
  // The keep records (zipcore/records/give_back.h) go before the directory, the
  // keep record last, with the hash of what follows it.
  std::vector<uint8_t> records;
  if (keep != nullptr) {
    if (!zipcore::NewAddToken(&keep->keep.token)) return FailWrite(job, zipcore::IoErrorCode());
    // The records a rewrite writes are not mapped: the next session's
    // journal holds them whole.
    keep->keep.records = zipcore::RecordsMap{};
    records = zipcore::OriginRecordsAt(*keep, out.pos());
  }
  const uint64_t cd_offset = out.pos() + records.size() + (keep != nullptr ? zipcore::KeepLength(keep->keep) : 0);
  zipcore::ByteBuffer cd;
  if (!BuildDirectory(dir, plan, writer.written(), kept_offsets, cd_offset, job.comment, &cd)) {
    job.report.Refusal(Hu::kEntryPlaceTooFar, {job.archive});
    return DZ_ERR_STRUCTURE;
  }
  if (keep != nullptr) {
    keep->keep.tail_length = cd.size();
    keep->keep.tail_hash = zipcore::Hash64(cd);
    const std::vector<uint8_t> record = zipcore::EncodeKeep(keep->keep);
    records.insert(records.end(), record.begin(), record.end());
  }
  if (!out.Write(records.data(), records.size()) || !out.Write(cd.data(), cd.size()) || !out.Finish()) {
    return out.too_large() ? FailTooLarge(job) : FailWrite(job, target.error());
  }
  return static_cast<int>(writer.written().size());
}

// Closes the package's session and reads its directory as written, for a
// rewrite; the plan's indexes still hold (the close writes the entries in
// their order).
[[nodiscard]] bool CloseForRewrite(Job& job, File& pkg) {
  zipcore::PackageState& st = *job.state;
  int err = 0;
  st.valid = false;
  bool undone = false;
  if (!zipcore::EndSession(job.place, pkg, st.dir, st.session, &undone, &err)) {
    if (!undone) return Stop(job, FailClose(job, err));
    job.report.Undone(job.archive);
    return Stop(job, FailUndone(job, err));
  }
  const size_t entries = st.dir.entries.size();
  Reach r;
  if (Reached got = RecoverAndRead(ReachFor::kAdd, job.report, job.place, pkg, &st.dir, &r); got != Reached::kRead) {
    return NotReached(job, pkg, got, r);
  }
  if (st.dir.entries.size() != entries) {
    job.report.Refusal(Hu::kDirectoryChanged, {job.archive});
    return Stop(job, DZ_ERR_STRUCTURE);
  }
  return true;
}

// What a step that may write the package anew did: wrote it (or stopped
// the add, having said why), the add's result in `result`; or left the
// package to the append.
struct Anew {
  enum class Outcome { kWritten, kStopped, kAppend };
  Outcome outcome = Outcome::kAppend;
  int result = 0;  // kWritten: the files added; kStopped: a DZ_ERR_* code
  static Anew Append() { return {}; }
  // Rewrite's result, or a failure's: files added, or a DZ_ERR_* code.
  static Anew Ended(int result) { return {result < 0 ? Outcome::kStopped : Outcome::kWritten, result}; }
};

// A package written anew to give it a live first record: its original is
// kept whole (zipcore/records/give_back.h) where it is small enough; a larger one
// is appended to instead. A package readers walk from a record before its
// first entry is always written anew, and without keep records: the walk
// must meet nothing but live records up to the directory. Either of those
// can no longer be given back, which is said.
[[nodiscard]] Anew WriteAnew(Job& job, File& pkg, const Plan& plan, bool walked) {
  if (job.state->session.open && !CloseForRewrite(job, pkg)) return Anew::Ended(job.result);
  job.state->valid = false;
  const Directory& dir = job.state->dir;
  zipcore::RewriteKeep whole, carried;
  bool whole_kept = false, has_keep = false;
  int err = 0;
  if (!zipcore::WholeOriginKeep(pkg, dir, zipcore::kMaxWholeOrigin, &whole, &whole_kept, &err) ||
      !zipcore::KeepOf(pkg, dir, &carried.keep, &carried.keep_at, &has_keep, &err)) {
    return Anew::Ended(FailWrite(job, err));
  }
  if (!whole_kept && !walked) return Anew::Append();
  if (walked) whole_kept = false;
  std::vector<std::pair<uint64_t, uint64_t>> ours;
  if (has_keep) ours = zipcore::RecordsOfOurs(carried.keep, carried.keep_at, dir.cd_start);
  Layout layout;
  if (MeasureForCompaction(pkg, dir, &layout, ours)) {
    if (walked) job.report.Warning(Hu::kRewrittenWalked, {job.archive});
    return Anew::Ended(Rewrite(job, &pkg, dir, plan, &layout, whole_kept ? &whole : nullptr));
  }
  if (pkg.error() != 0) return Anew::Ended(FailWrite(job, pkg.error()));
  return Anew::Append();
}

// The bytes a compaction would reclaim: the space before the directory
// that no kept entry holds, from the original's end on where the package
// has a keep (the original's own bytes stay for an uninstall), less the
// keep records.
[[nodiscard]] bool ReclaimableBytes(Job& job, File& pkg, const Plan& plan, uint64_t* dead) {
  const Directory& dir = job.state->dir;
  const zipcore::Session& s = job.state->session;
  zipcore::Keep keep;
  uint64_t keep_at = dir.cd_start;
  bool has_keep = s.open;
  if (s.open) {
    keep = s.keep;
  } else {
    int err = 0;
    if (!zipcore::KeepOf(pkg, dir, &keep, &keep_at, &has_keep, &err)) return Stop(job, FailWrite(job, err));
  }
  if (!has_keep) return true;
  const uint64_t prefix = zipcore::KeptPrefix(keep);
  uint64_t live = 0;
  for (size_t k : plan.kept) {
    const CentralEntry& e = dir.entries[k];
    if (e.local_offset >= prefix) live += LocalSpanEstimate(e);
  }
  const uint64_t ours = keep.origin_length + (dir.cd_start - keep_at);
  const uint64_t region = dir.cd_start - std::min(dir.cd_start, prefix);
  *dead = region - std::min(region, live + ours);
  return true;
}

// Reclaims what installs added: the package written anew from the original's
// end on (zipcore/records/keep.h, KeptPrefix), its keep carried over. Left to the
// append when it cannot be.
[[nodiscard]] Anew Compact(Job& job, File& pkg, const Plan& plan) {
  if (job.state->session.open && !CloseForRewrite(job, pkg)) return Anew::Ended(job.result);
  job.state->valid = false;
  const Directory& dir = job.state->dir;
  zipcore::RewriteKeep carried;
  bool kept = false;
  int err = 0;
  if (!zipcore::CarriedKeep(pkg, dir, &carried, &kept, &err)) return Anew::Ended(FailWrite(job, err));
  if (!kept) return Anew::Append();
  const std::vector<std::pair<uint64_t, uint64_t>> ours =
      zipcore::RecordsOfOurs(carried.keep, carried.keep_at, dir.cd_start);
  Layout layout;
  // A compaction the disk has no room for is left for later: the add
  // appends, which needs far less.
  if (MeasureForCompaction(pkg, dir, &layout, ours, zipcore::KeptPrefix(carried.keep)) &&
      RoomForRewrite(job, plan, &layout, &carried, false)) {
    return Anew::Ended(Rewrite(job, &pkg, dir, plan, &layout, &carried));
  }
  if (pkg.error() != 0) return Anew::Ended(FailWrite(job, pkg.error()));
  return Anew::Append();
}

// A record moved to the front must not be written over the original's
// directory, which lies in place under the installs' data, nor over an
// origin record (zipcore/records/keep.h, K1): either may lie in the dead space
// before the first kept record; nor over the open session's data: that
// move is no fit. False on a read failure (said).
[[nodiscard]] bool MoveSparesOrigin(Job& job, File& pkg, const FrontMove& move, Front* front) {
  const zipcore::Session& s = job.state->session;
  zipcore::Keep keep;
  uint64_t keep_at = 0;
  bool has_keep = false;
  if (s.open) {
    // (A first session's new keep names the package's old directory, in place.)
    has_keep = true;
    keep.orig_size = s.keep.orig_size;
    keep.orig_cd = s.keep.orig_cd;
    keep.origin_at = s.keep.origin_at;
    keep.origin_length = s.keep.origin_length;
  } else {
    // From the directory as read: its bytes are not read again.
    const Directory& dir = job.state->dir;
    zipcore::KeepFound found = zipcore::KeepFound::kNone;
    if (int err = 0; !zipcore::FindKeep(pkg, dir, &found, &keep, &keep_at, &err, zipcore::OldDirectoryOf(dir))) {
      return Stop(job, FailWrite(job, err));
    }
    has_keep = found == zipcore::KeepFound::kOurs;
  }
  const uint64_t from = zipcore::InPlace(keep) ? keep.orig_cd : keep.origin_at;
  const uint64_t to = zipcore::InPlace(keep) ? keep.orig_size : keep.origin_at + keep.origin_length;
  if (has_keep && move.to < to && from < move.to + move.overwritten()) *front = Front::kNoFit;
  // Nor over the session's data: recovery proves each add by its bytes,
  // which nothing but the close's marks may change (zipcore/records/journal.h, S2).
  if (s.open && move.to + move.overwritten() > s.data_start) *front = Front::kNoFit;
  return true;
}

}  // namespace

// Writes the whole package anew to a temporary file and renames it over the
// package: the bytes before its first entry (layout's prefix) and the kept
// entries' local records copied as they are, then the new ones, then what
// keep says an uninstall needs. Used for a new package (pkg and layout
// null), to reclaim unused space, and to give the package a live first
// record.
int Rewrite(Job& job, File* pkg, const Directory& dir, const Plan& plan, const Layout* layout,
            zipcore::RewriteKeep* keep) {
  if (!RoomForRewrite(job, plan, layout, keep)) return job.result;
  const zipcore::Folder& folder = job.place.folder;
  std::string temp = zipcore::TempPathFor(job.place.leaf);
  zipcore::RemoveIn(folder, temp);
  File tmp;
  if (!tmp.OpenIn(folder, temp, File::Mode::kCreateNew)) {
    return FailWrite(job, tmp.error());
  }
  auto discard = [&](int result) {
    tmp.Close();
    zipcore::RemoveIn(folder, temp);
    return result;
  };
  // The rewritten package keeps its owner and mode (best effort: an owner
  // change needs rights the user may not have).
  if (pkg != nullptr) zipcore::CopyOwnerAndMode(*pkg, tmp);

  // The kept entries' local records, copied in the order they lie in, with
  // neighbours copied as one range, after the bytes before the first entry.
  // A record that starts inside the range (names that share a record, or
  // records that overlap) extends it: every byte of the old package is
  // copied at most once.
  std::vector<size_t> by_offset(plan.kept.size());
  for (size_t k = 0; k < plan.kept.size(); ++k) by_offset[k] = k;
  std::sort(by_offset.begin(), by_offset.end(), [&](size_t a, size_t b) {
    return dir.entries[plan.kept[a]].local_offset < dir.entries[plan.kept[b]].local_offset;
  });
  Output out(tmp, 0, job.limit());
  std::vector<uint64_t> offsets(plan.kept.size());
  // The range of the old package waiting to be copied.
  uint64_t run_start = 0, run_end = layout != nullptr ? layout->prefix : 0;
  auto copy_run = [&] { return run_end == run_start || out.CopyFrom(*pkg, run_start, run_end - run_start); };
  bool copied = true;
  for (size_t i = 0; i < by_offset.size() && copied; ++i) {
    size_t k = by_offset[i];
    uint64_t at = dir.entries[plan.kept[k]].local_offset;
    if (at > run_end) {
      copied = copy_run();
      run_start = run_end = at;
    }
    offsets[k] = out.pos() + (at - run_start);
    run_end = std::max(run_end, at + layout->spans[plan.kept[k]]);
  }
  if (!copied || !copy_run()) {
    if (out.too_large()) return discard(FailTooLarge(job));
    int err = pkg->error() != 0 ? pkg->error() : tmp.error();
    return discard(FailWrite(job, err));
  }

  int added = WriteChangeSet(job, tmp, out, dir, plan, &offsets, keep);
  if (added < 0) return discard(added);
  if (!tmp.Sync() || !tmp.Close()) return discard(FailWrite(job, tmp.error()));
  // A new package must not replace one that appeared meanwhile, nor the
  // rewrite one that another program put in the old one's place.
  if (pkg != nullptr && !StillAtName(*pkg, job.place)) return discard(FailReplaced(job));
  int err = 0;
  bool renamed = pkg != nullptr ? zipcore::RenameReplaceIn(folder, temp, job.place.leaf, pkg, &err)
                                : zipcore::RenameNoReplaceIn(folder, temp, job.place.leaf, &err);
  if (!renamed) {
    zipcore::RemoveIn(folder, temp);
    return FailWrite(job, err);
  }
  // The rename is done and whole either way: an unflushed folder only lets a
  // power cut bring back the old package, itself whole.
  (void)zipcore::SyncFolder(folder);
  return added;
}

// Adds in place; or writes the package anew where that reclaims the unused
// space installs added, when it is more than the package's live bytes, or
// where a replaced first record needs a live one, without losing a byte no
// entry accounts for, nor what an uninstall needs. A package that readers
// walk from a record before its first entry is only ever written anew: the
// walk must meet nothing but live records up to the directory.
int AppendOrRewrite(Job& job, File& pkg, const Plan& plan) {
  Directory& dir = job.state->dir;
  // What a rewrite would reclaim: the bytes before the directory that no
  // kept entry holds (replaced entries, old directories). The directory is
  // written anew either way, so it counts as live, however large it is.
  uint64_t dead = dir.cd_start - std::min(dir.cd_start, plan.kept_bytes);
  const uint64_t live = plan.kept_bytes + job.total_bytes + (dir.file_size - dir.cd_start);
  FrontMove move;
  Front front = PlanFront(pkg, dir, plan, &move);
  if (front == Front::kMove && !MoveSparesOrigin(job, pkg, move, &front)) return job.result;
  const bool walked = RecordBeforeFirstEntry(pkg, dir);
  Anew anew;
  if (front == Front::kNoFit || walked) {
    anew = WriteAnew(job, pkg, plan, walked);
  } else if (dead > live) {
    if (!ReclaimableBytes(job, pkg, plan, &dead)) return job.result;
    if (dead > live) anew = Compact(job, pkg, plan);
  }
  if (anew.outcome != Anew::Outcome::kAppend) return anew.result;
  if (walked) {
    job.report.Refusal(Hu::kCannotRewrite, {job.archive});
    return DZ_ERR_STRUCTURE;
  }
  return AppendLine(job, pkg, plan, front == Front::kMove ? &move : nullptr);
}

}  // namespace delzip
