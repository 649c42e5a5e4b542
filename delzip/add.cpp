// The add transaction: find the files, then write them as one change set.
//
// An add never rewrites the package in the common case. It writes the new
// entries where the package's central directory starts (over the old
// directory, which the journal keeps), and leaves the new directory to the
// close of its session: at once, or, when the caller says more adds to the
// package follow (DZ_ADD_KEEP_OPEN), when the caller leaves the package. The
// journal (zipcore/records/journal.h) lets the next opener roll an interrupted
// session forward, so after any crash the package holds each add whole or
// not at all. session.h names the function of each of its writes and
// flushes.
//
// When the unused space would pass half of the package, or when the package
// does not exist yet, the add writes the whole package to a temporary file
// instead and renames it over the package, which is atomic.
//
// AddFiles at the bottom reads as the add's steps; plan.cpp decides what the
// package will hold, entry_writer.cpp and output.cpp write it, layout.cpp
// measures what a rewrite may drop. append.cpp adds in the session,
// rewrite.cpp writes the package anew and decides which of the two an add
// takes, room.cpp says whether the disk has room, reinstall.cpp leaves out
// the files whose entries already hold them. A plan (DZ_Plan) takes the same steps
// up to writing, reading only, and reports what the add would write.
#include "add.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "add_internal.h"
#include "compressor.h"
#include "directory.h"
#include "entry_writer.h"
#include "file.h"
#include "find_files.h"
#include "give_back.h"
#include "hash.h"
#include "journal.h"
#include "layout.h"
#include "names.h"
#include "os.h"
#include "output.h"
#include "own_text.h"
#include "package_open.h"
#include "package_place.h"
#include "plan.h"
#include "reporter.h"
#include "zip_format.h"

namespace delzip {
namespace {

// Drops files listed twice under one entry's name (the same MatchKey: names
// differing in case or encoding; the last one wins) and the package itself,
// should the spec match it.
void DropUnaddable(std::vector<FoundFile>* files, File* pkg) {
  zipcore::PathInfo self;
  bool have_self = pkg != nullptr && zipcore::StatFile(*pkg, &self);
  std::unordered_set<std::string> seen;
  std::vector<FoundFile> kept;
  kept.reserve(files->size());
  for (size_t i = files->size(); i-- > 0;) {
    FoundFile& f = (*files)[i];
    if (have_self && f.id == self.id) continue;
    if (!seen.insert(zipcore::MatchKey(f.entry_name, false)).second) continue;
    kept.push_back(std::move(f));
  }
  std::reverse(kept.begin(), kept.end());
  *files = std::move(kept);
}

// Refuses a package the add cannot update without risk.
[[nodiscard]] bool CheckStructure(Job& job, File& pkg, const Directory* dir) {
  if (dir->miscounted()) {
    job.report.Refusal(Hu::kMiscounted,
                       {job.archive, std::to_string(dir->entries.size()), std::to_string(dir->uncounted)});
    return Stop(job, DZ_ERR_STRUCTURE);
  }
  if (dir->end.disk != 0 || dir->end.cd_disk != 0 || dir->structure_mismatch()) {
    job.report.Refusal(Hu::kSpanned, {job.archive});
    return Stop(job, DZ_ERR_STRUCTURE);
  }
  // Any add breaks the signature, and moves the block away from the
  // directory, the only place where readers accept it.
  if (SignedForAndroid(pkg, *dir)) {
    job.report.Refusal(Hu::kSigned, {job.archive});
    return Stop(job, DZ_ERR_STRUCTURE);
  }
  // An entry whose record would reach into the directory or past the file
  // is a lie the add would carry on (append) or trip over (rewrite). The
  // reader's bound tells at once that none does.
  if (dir->data_reach <= dir->cd_start) return true;
  for (const CentralEntry& e : dir->entries) {
    if (Directory::DataEnd(e) > dir->cd_start) {
      job.report.Refusal(Hu::kEntryBeyondData, {job.archive, zipcore::Printable(dir->Name(e))});
      return Stop(job, DZ_ERR_STRUCTURE);
    }
  }
  return true;
}

// Finds the files the spec names, through the source folder opened once.
[[nodiscard]] bool FindTheFiles(Job& job, File* pkg) {
  FindOptions options;
  options.dir_names = (job.request.options & DZ_ADD_DIRNAMES) != 0;
  options.recurse = (job.request.options & DZ_ADD_RECURSE) != 0;
  options.hidden = (job.request.options & DZ_ADD_HIDDEN) != 0;
  std::string find_error;
  if (!FindFiles(job.request.root_dir, job.request.spec, options, &job.files, &find_error, &job.source)) {
    job.report.Error(Hu::kNothingAdded, {find_error});
    return Stop(job, DZ_ERR_ABORT);
  }
  DropUnaddable(&job.files, pkg);
  return true;
}

// Plans the change and refuses what the package's format cannot hold,
// before anything is written: a classic package stays classic, within 4 GiB
// and 65,535 entries. A replacing file takes the name as the package spells
// it, which the game may look up byte for byte; a new name is stored the way
// the package stores its names (NewEntryName).
[[nodiscard]] bool PlanWithinLimits(Job& job, const Directory& dir, Plan* plan) {
  job.zip64 = dir.zip64;
  for (const FoundFile& f : job.files) {
    if (!job.zip64 && f.size > zipcore::kMaxArchiveSize - 1) {
      job.report.Refusal(Hu::kFileTooLarge, {f.path});
      return Stop(job, DZ_ERR_ABORT);
    }
    if (f.entry_name.size() > 0xFFFF) {
      job.report.Refusal(Hu::kNameTooLong, {f.entry_name});
      return Stop(job, DZ_ERR_ABORT);
    }
    job.total_bytes += f.size;
  }
  *plan = MakePlan(dir, job.files);
  NameEntries(dir, *plan, &job.files, &job.utf8_names);
  size_t entries_after = plan->kept.size() + job.files.size();
  if (!job.zip64 && entries_after > zipcore::kMaxEntries) {
    job.report.Refusal(Hu::kTooManyEntries, {job.archive, std::to_string(entries_after)});
    return Stop(job, DZ_ERR_ABORT);
  }
  return true;
}

// A plan's last step: every file must open as the write would open it; then
// each is reported as the plan has it, a file the add would leave as its
// entry holds it too. Returns the number of files.
int ReportPlan(Job& job, const Directory& dir, const Plan& plan) {
  std::vector<bool> same;
  if (!FindUnchanged(job, dir, plan, &same)) return job.result;
  const std::vector<SourceFile> sources = SourcesOf(job);
  CompressError error;
  if (!CanOpenAll(sources, &error)) {
    return FailCompress(job, error);
  }
  for (size_t i = 0; i < job.files.size(); ++i) {
    uint32_t bits = plan.replaces[i] != SIZE_MAX ? DZ_PLANNED_REPLACES : 0;
    if (sources[i].store || job.request.level <= 0) bits |= DZ_PLANNED_STORED;
    if (!job.password.empty()) bits |= DZ_PLANNED_ENCRYPTED;
    if (same[i]) bits |= DZ_PLANNED_HELD;
    bits |= job.utf8_names[i] ? DZ_PLANNED_UTF8 : 0;
    switch (plan.style.page) {
      case zipcore::CodePage::kCp852: bits |= DZ_PLANNED_CP852; break;
      case zipcore::CodePage::kCp437: bits |= DZ_PLANNED_CP437; break;
      case zipcore::CodePage::kNone: bits |= DZ_PLANNED_NAMES_UNREAD; break;
      case zipcore::CodePage::kCp1250: break;
    }
    if (!job.report.Planned(job.files[i].entry_name, job.files[i].size, bits)) return DZ_ERR_CANCELLED;
  }
  return static_cast<int>(job.files.size());
}

// Reaches the package and its state (ReachForCall): the caller's record,
// when the package is still as the caller last saw it (no read then), or
// read here. *exists is false for a package still to be made. A plan opens
// the package as a reader, keeps out only a writer, and never changes the
// caller's record.
[[nodiscard]] bool ReachState(Job& job, File* pkg, zipcore::PackageState* local, bool* exists) {
  Reach r;
  const Reached got = ReachForCall(job.plan_only ? ReachFor::kPlan : ReachFor::kAdd, job.request.archive,
                                   job.request.root_dir, job.request.state, job.report, &job.place, pkg, local, &r);
  if (!job.place.path.empty()) job.archive = job.place.path;
  *exists = got != Reached::kMissing;
  job.state = got == Reached::kMissing ? local : r.state;
  job.keep_open = job.state == r.given && r.given != nullptr && (job.request.options & DZ_ADD_KEEP_OPEN) != 0;
  // ReachForCall names a state for every package it reaches.
  if (job.state == nullptr) return Stop(job, DZ_ERR_EXCEPTION);
  switch (got) {
    case Reached::kMissing: return true;
    // A session's directory (open, or foreseen from an unfinished one's
    // journal) still starts where the old one did, under the session's
    // data: the close writes it after the data, and only the package read
    // before the session began was the structure's to pass.
    case Reached::kHeld: return job.state->session.open || job.state->foreseen || CheckStructure(job, *pkg, &job.state->dir);
    case Reached::kRead: return CheckStructure(job, *pkg, &job.state->dir);
    default: return NotReached(job, *pkg, got, r);
  }
}

}  // namespace

int FailWrite(const Job& job, int err) {
  job.report.Refusal(Hu::kCannotWritePackage, {job.archive, SystemError(err)});
  return DZ_ERR_ABORT;
}

// A file the compressor could not read or take (its message is set).
int FailCompress(const Job& job, const CompressError& error) {
  job.report.Refusal(*error.message, {error.path, zipcore::ErrorText(error.sys_error)});
  return DZ_ERR_ABORT;
}

int FailTooLarge(const Job& job) {
  job.report.Refusal(Hu::kWouldPass4GiB, {job.archive});
  return DZ_ERR_ABORT;
}

// Each step of the add returns whether the add goes on; one that stops it
// has said why and leaves the add's result in job.result, through Stop.
bool Stop(Job& job, int result) {
  job.result = result;
  return false;
}

// The new files as the compressor reads them: through the source folder,
// stored when a name ends in one of the request's store suffixes.
std::vector<SourceFile> SourcesOf(const Job& job) {
  std::vector<SourceFile> sources;
  sources.reserve(job.files.size());
  std::string suffixes = job.request.store_suffixes != nullptr ? job.request.store_suffixes : "";
  std::vector<std::string> store;
  for (size_t p = 0; p <= suffixes.size();) {
    size_t colon = std::min(suffixes.find(':', p), suffixes.size());
    if (colon > p) store.push_back(zipcore::FoldCase(std::string_view(suffixes).substr(p, colon - p)));
    p = colon + 1;
  }
  for (const FoundFile& f : job.files) {
    std::string name = zipcore::FoldCase(f.entry_name);
    bool stored = std::any_of(store.begin(), store.end(), [&](const std::string& s) { return name.ends_with(s); });
    sources.push_back({f.path, f.size, stored, &job.source, f.rel, FileSizeLimit(job.zip64, f.size)});
  }
  return sources;
}

// Writes the new files through the compressor into target (a step).
[[nodiscard]] bool WriteNewEntries(Job& job, EntryWriter& writer, const Output& out, const File& target) {
  std::vector<SourceFile> sources = SourcesOf(job);
  // A worker per core, but no more than there are 1 MiB blocks to deflate.
  uint64_t blocks = 0;
  for (const FoundFile& f : job.files) blocks += std::max<uint64_t>(1, (f.size + (1 << 20) - 1) >> 20);
  auto threads = static_cast<unsigned>(std::min<uint64_t>(AvailableCores(), blocks));
  CompressError error;
  if (CompressFiles(sources, std::clamp(job.request.level, 0, 9), threads, writer, &error)) return true;
  if (out.too_large()) return Stop(job, FailTooLarge(job));
  if (const FoundFile* f = writer.marked_file(); f != nullptr) {
    job.report.Refusal(Hu::kMarkerBytes, {f->path, job.archive});
    return Stop(job, DZ_ERR_ABORT);
  }
  if (error.message) return Stop(job, FailCompress(job, error));
  // The writer stopped the work: a write failed, or the caller cancelled.
  return Stop(job, target.error() != 0 ? FailWrite(job, target.error()) : DZ_ERR_CANCELLED);
}

int FailReplaced(Job& job) {
  job.report.Refusal(Hu::kReplacedDuringAdd, {job.archive});
  return DZ_ERR_ABORT;
}

// Ends the session of the job's package, having said why it failed.
int FailClose(const Job& job, int err) {
  job.report.Refusal(Hu::kCannotFinishWriting, {job.archive, SystemError(err)});
  return DZ_ERR_ABORT;
}

// The session's close could not be written, and its adds were undone.
int FailUndone(const Job& job, int err) {
  job.report.Error(Hu::kSessionUndone, {job.archive, SystemError(err)});
  return DZ_ERR_ABORT;
}

// Says why the package could not be reached (ReachForCall, RecoverAndRead),
// and stops the add.
[[nodiscard]] bool NotReached(Job& job, File& pkg, Reached got, const Reach& r) {
  switch (got) {
    case Reached::kNotOpened: break;
    case Reached::kStuck:
      job.report.Refusal(Hu::kEarlierAddStuck, {job.archive, SystemError(r.err)});
      return Stop(job, DZ_ERR_ABORT);
    case Reached::kUnread:
      if (r.read == zipcore::ReadError::kIo) return Stop(job, FailWrite(job, pkg.error()));
      job.report.Refusal(Hu::kCannotUpdate, {job.archive, ReadErrorText(r.read)});
      return Stop(job, DZ_ERR_STRUCTURE);
    case Reached::kUnstamped: return Stop(job, FailWrite(job, r.err));
    case Reached::kHeld:
    case Reached::kRead:
    case Reached::kMissing:
    case Reached::kLeftOver:
    case Reached::kGivenBack: return Stop(job, DZ_ERR_EXCEPTION);  // not an add's
  }
  switch (r.opened) {
    case Opened::kRefused:
      job.report.Refusal(Hu::kCannotWritePackage, {job.archive, zipcore::ReachErrorText(r.why)});
      return Stop(job, DZ_ERR_ABORT);
    case Opened::kBusy:
      job.report.Error(Hu::kWrittenByAnother, {job.archive});
      return Stop(job, DZ_ERR_ABORT);
    case Opened::kReplaced: return Stop(job, FailReplaced(job));
    case Opened::kOpen:
    case Opened::kMissing:
    case Opened::kSystem: break;
  }
  return Stop(job, FailWrite(job, r.err));
}

int AddFiles(const DZAddRequest& request, AddMode mode) {
  Reporter report(request);
  if (request.archive == nullptr || request.root_dir == nullptr || request.spec == nullptr) {
    report.Error(Hu::kAddRequestIncomplete);
    return DZ_ERR_STRUCTURE;
  }
  Job job{.request = request,
          .report = report,
          .archive = zipcore::FullPathOfWritten(request.archive),
          .plan_only = mode == AddMode::kPlanOnly};
  if (request.comment != nullptr) job.comment.assign(request.comment, std::min<size_t>(request.comment_length,
                                                                                       zipcore::kMaxCommentLen));
  if (request.password != nullptr) job.password = request.password;

  File pkg;
  bool exists = false;
  zipcore::PackageState local;
  Plan plan;
  if (!ReachState(job, &pkg, &local, &exists)) return job.result;
  const Directory& dir = job.state->dir;
  if (!FindTheFiles(job, exists ? &pkg : nullptr)) return job.result;
  if (job.files.empty()) return 0;  // nothing to add
  if (!PlanWithinLimits(job, dir, &plan)) return job.result;
  if (job.plan_only) return ReportPlan(job, dir, plan);
  if (!exists) return Rewrite(job, nullptr, dir, plan, nullptr, nullptr);
  size_t unchanged = 0;
  if (!LeaveUnchanged(job, dir, &plan, &unchanged)) return job.result;
  if (job.files.empty()) return static_cast<int>(unchanged);
  const int added = AppendOrRewrite(job, pkg, plan);
  return added < 0 ? added : added + static_cast<int>(unchanged);
}

}  // namespace delzip
