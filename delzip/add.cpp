// The add transaction: find the files, then write them as one change set.
//
// An add never rewrites the package in the common case. It writes the new
// entries where the package's central directory starts (over the old
// directory, which the journal keeps), and leaves the new directory to the
// close of its session: at once, or, when the caller says more adds to the
// package follow (DZ_ADD_KEEP_OPEN), when the caller leaves the package. The
// journal (zipcore/journal.h) lets the next opener roll an interrupted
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
// measures what a rewrite may drop. A plan (DZ_Plan) takes the same steps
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

using zipcore::ByteWriter;
using zipcore::CentralEntry;
using zipcore::Directory;
using zipcore::EntryRecord;
using zipcore::File;

// The state one add works on.
struct Job {
  const DZAddRequest& request;
  const Reporter& report;
  std::string archive{};    // the package's path on this system, for messages
  zipcore::PackagePlace place{};  // where it lies: every name of it is opened through place.folder
  zipcore::Folder source{};  // the root folder the files are read through
  std::vector<FoundFile> files{};
  std::vector<bool> utf8_names{};  // for each file: its name marked as UTF-8
  std::string comment{};
  std::string password{};
  uint64_t total_bytes = 0;
  bool zip64 = false;       // the package has zip64 records (and keeps them)
  bool plan_only = false;   // DZ_Plan: nothing is written, locked for writing or undone
  bool keep_open = false;   // DZ_ADD_KEEP_OPEN with the caller's state: the session stays open
  // The package's directory and session: the caller's (request.state) or
  // this add's own.
  zipcore::PackageState* state = nullptr;
  // The add's result once a step stopped it: a DZ_ERR_* code, its reason
  // already told.
  int result = 0;
  // How large the package may grow: a classic package stays within 4 GiB.
  uint64_t limit() const { return zip64 ? zipcore::kMaxZip64Size : zipcore::kMaxArchiveSize; }
};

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

// Writes the change set at out's position in target: the new entries, then
// the directory and end record. kept_offsets as for BuildDirectory. Returns
// the number of files written, or a DZ_ERR_* code having said why; the
// caller commits or undoes.
int WriteChangeSet(Job& job, File& target, Output& out, const Directory& dir, const Plan& plan,
                   const std::vector<uint64_t>* kept_offsets, zipcore::RewriteKeep* keep) {
  EntryWriter writer(out, job.files, job.utf8_names, job.request.level, job.password, job.zip64, job.report,
                     job.total_bytes, nullptr);
  if (!WriteNewEntries(job, writer, out, target)) return job.result;
  // The keep records (zipcore/give_back.h) go before the directory, the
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

int FailReplaced(Job& job) {
  job.report.Refusal(Hu::kReplacedDuringAdd, {job.archive});
  return DZ_ERR_ABORT;
}

// The local records an add leaves behind, to be marked dead at the close:
// those of the entries it drops that start with their signature, outside
// every kept entry's record (a record that a kept entry shares, or that
// starts inside a kept entry's record, is left alone).
void DeadRecordsOf(File& pkg, const Directory& dir, const Plan& plan, zipcore::LineRecord* line) {
  std::vector<uint64_t> dropped;
  for (size_t i : plan.dropped) {
    dropped.push_back(dir.entries[i].local_offset);
    line->removed.push_back(i);
  }
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  const std::vector<bool> inside_kept = InsideKept(pkg, dir, plan.kept, dropped, true);
  for (size_t i = 0; i < dropped.size(); ++i) {
    uint8_t sig[4];
    if (inside_kept[i] || !pkg.ReadAt(dropped[i], sig, sizeof sig) ||
        !zipcore::LocalHeaderAt(sig, false)) {
      continue;
    }
    line->marks.push_back(dropped[i]);
  }
  if (!line->marks.empty() && line->marks.front() == dir.first_local) line->front = dir.first_local;
}

// A live record copied to the package's front (FrontMove): its bytes and a
// filler go where the first record was; its old place is dead.
bool PlanMove(File& pkg, const Plan& plan, const FrontMove& move, zipcore::LineRecord* line) {
  const uint64_t end = move.to + move.overwritten();
  std::erase_if(line->marks, [&](uint64_t at) { return at >= move.to && at < end; });
  if (line->front >= move.to && line->front < end) line->front = UINT64_MAX;
  line->marks.push_back(move.from);
  line->head_at = move.to;
  line->head_bytes.resize(static_cast<size_t>(move.span));
  if (!pkg.ReadAt(move.from, line->head_bytes.data(), line->head_bytes.size())) return false;
  if (move.room > move.span) {
    std::vector<uint8_t> filler = FillerRecord(move.room - move.span);
    line->head_bytes.insert(line->head_bytes.end(), filler.begin(), filler.end());
  }
  line->head_old.resize(line->head_bytes.size());
  if (!pkg.ReadAt(move.to, line->head_old.data(), line->head_old.size())) return false;
  // Its index after the add: the new entries whose slots come first go
  // before it.
  line->moved = move.kept;
  for (size_t slot : plan.slot_of_new) line->moved += slot <= move.kept ? 1 : 0;
  return true;
}

// The bytes the close writes after the data, once the add is in: the old
// trailer and the keep records, the kept and new records, the end records.
uint64_t ClosingSize(const Directory& dir, const Plan& plan, const zipcore::LineRecord& line,
                     const zipcore::Session& s) {
  uint64_t size = zipcore::kEndFixed + dir.end.comment.size() + zipcore::ClosingRecordsLength(s, &line) +
                  (dir.zip64 ? zipcore::kZip64EndFixed + zipcore::kZip64LocatorLen : 0);
  size += plan.kept_record_bytes;
  for (const std::vector<uint8_t>& r : line.records) size += r.size();
  return size;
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

// The room left where the package lies, when the system can tell.
struct Room {
  uint64_t free = 0;
  uint64_t unit = 1;  // the file system's allocation unit
  uint64_t Units(uint64_t bytes) const { return (bytes + unit - 1) / unit * unit; }
  // The room a file takes more once it has grown from `from` bytes to `to`.
  uint64_t Growth(uint64_t from, uint64_t to) const { return to > from ? Units(to) - Units(from) : 0; }
};
bool RoomOf(const Job& job, Room* room) {
  return zipcore::FreeSpaceIn(job.place.folder, &room->free, &room->unit);
}

// The most an entry for f can take: its local header with every extra field
// an add may give it (the time, the session's mark, zip64 sizes), its data
// as deflate leaves it before the add stores a file that did not shrink,
// the encryption header and descriptor; and its central record. A file
// counts at its full size: what it compresses to is known only once it is
// written.
struct EntrySpace {
  uint64_t local = 0;
  uint64_t central = 0;
};
EntrySpace SpaceOf(const Job& job, const FoundFile& f) {
  constexpr uint64_t kTimeExtra = 9, kMarkExtra = 4 + zipcore::kAddMarkMagic.size() + zipcore::kAddTokenSize;
  constexpr uint64_t kZip64Local = 20, kZip64Central = 28, kDescriptorMost = 24;
  const uint64_t name = f.entry_name.size();
  const uint64_t deflate_most = f.size + (f.size >> 10) + 1024;
  const uint64_t crypt = job.password.empty() ? 0 : kCryptHeaderLen + kDescriptorMost;
  return {zipcore::kLocalFixed + name + kTimeExtra + kMarkExtra + kZip64Local + deflate_most + crypt,
          zipcore::kCentralFixed + name + kTimeExtra + kZip64Central};
}

// Refuses an add that needs more room than is left, before it writes
// anything (a step): the caller tells the player, once.
[[nodiscard]] bool Fits(Job& job, const Room& room, uint64_t needed) {
  if (needed <= room.free) return true;
  job.report.NoRoom(job.archive, needed, room.free);
  return Stop(job, DZ_ERR_NO_ROOM);
}

// The room an add in the package's session needs (a step): the package
// grows by its entries at their largest and the close after it (the
// directory, the keep records), and the journal by its frame; the session's
// first add also writes the journal's head and the token record past the
// package's end. The session's earlier adds had the room for their close.
[[nodiscard]] bool RoomForLine(Job& job, File& pkg, const Plan& plan, const zipcore::LineRecord& line) {
  Room room;
  if (!RoomOf(job, &room)) return true;  // a system that cannot tell: the writes will
  const zipcore::Session& s = job.state->session;
  zipcore::LineRecord most = line;
  uint64_t data = 0;
  for (size_t i = 0; i < job.files.size(); ++i) {
    const EntrySpace e = SpaceOf(job, job.files[i]);
    data += e.local;
    most.records.emplace_back(static_cast<size_t>(e.central));
    most.slots.push_back(plan.slot_of_new[i]);
  }
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Stop(job, FailWrite(job, pkg.error()));
  uint64_t end = s.data_end + data + ClosingSize(job.state->dir, plan, most, s);
  if (!s.open) end = std::max(end, s.orig_size + zipcore::TokenRecord(s.token).size());
  const uint64_t journal = s.open ? s.journal_size : 0;
  const uint64_t needed = room.Growth(size, end) + room.Growth(journal, s.journal_size + zipcore::Encode(most).size()) +
                          (s.open ? 0 : room.unit);  // the journal's own entry
  return Fits(job, room, needed);
}

// Adds the files in place, in the package's session (opened here when none
// is), in the order of zipcore/journal.h (S1, S2). Without keep_open the
// session is closed at once (S3, S4).
int AppendLine(Job& job, File& pkg, const Plan& plan, const FrontMove* move) {
  zipcore::PackageState& st = *job.state;
  zipcore::Session& s = st.session;
  Directory& dir = st.dir;
  int err = 0;
  zipcore::LineRecord line;
  DeadRecordsOf(pkg, dir, plan, &line);
  if (move != nullptr && !PlanMove(pkg, plan, *move, &line)) {
    return FailWrite(job, pkg.error() != 0 ? pkg.error() : zipcore::IoErrorCode());
  }
  if (!s.open && !zipcore::PrepareSession(pkg, dir, &s, &err)) {
    s = zipcore::Session{};
    return FailWrite(job, err);
  }
  if (!RoomForLine(job, pkg, plan, line)) {
    if (!s.open) s = zipcore::Session{};
    return job.result;
  }
  if (!s.open && !zipcore::StartSession(job.place, pkg, dir, &s, &err)) {  // S1
    s = zipcore::Session{};
    return FailWrite(job, err);
  }
  // From here on, anything that goes wrong before the frame is written
  // leaves the add out; only then is it known whether the package is as it
  // was.
  job.report.Hold();
  bool undone = false;
  auto close = [&] {
    int e = 0;
    return zipcore::EndSession(job.place, pkg, dir, s, &undone, &e) ? 0 : e;
  };
  const size_t lines_before = s.lines;
  auto leave_out = [&](int result) {
    // With no add done, the session's close writes the old directory back.
    // With adds done in a session that stays open, the session goes on
    // without this one: what it wrote past the session's data is written
    // over by the next add, or cut off by the close.
    int e = s.lines == 0 || !job.keep_open ? close() : 0;
    if (e == 0 || undone) {
      job.report.Release(Hu::kNotChanged);
    } else {
      job.report.Release(Hu::kNotUndoneYet, {SystemError(e), job.archive});
    }
    // (A frame written before the failure leaves the moved record's bytes
    // to recovery.)
    st.valid = s.open && s.lines == lines_before && zipcore::Stamp(pkg, &st);
    return result;
  };

  Output out(pkg, s.data_end, job.limit());
  if (s.data_end <= s.orig_size) out.SetBarrier(s.orig_size);  // P1
  EntryWriter writer(out, job.files, job.utf8_names, job.request.level, job.password, job.zip64, job.report,
                     job.total_bytes, s.lines == 0 ? &s.token : nullptr);
  if (!WriteNewEntries(job, writer, out, pkg)) return leave_out(job.result);
  if (!out.Flush()) return leave_out(FailWrite(job, pkg.error()));
  line.data_end = out.pos();
  for (size_t i = 0; i < writer.written().size(); ++i) {
    std::vector<uint8_t> record;
    zipcore::ByteWriter w(&record);
    zipcore::WriteCentralRecord(w, writer.written()[i]);
    line.records.push_back(std::move(record));
    line.slots.push_back(plan.slot_of_new[i]);
  }
  const uint64_t closing = ClosingSize(dir, plan, line, s);
  if (line.data_end + closing > job.limit()) return leave_out(FailTooLarge(job));
  // The files went into a file that is no longer the package: the one now at
  // the name is another program's, untouched.
  if (!StillAtName(pkg, job.place)) return leave_out(FailReplaced(job));
  if (!zipcore::CommitLine(job.place, pkg, dir, s, line, &err)) return leave_out(FailWrite(job, err));  // S2
  job.report.Release(Hu::kNotChanged);
  // The directory as it will be written at the close, for the next add's
  // rules (what is dead before it, what it costs).
  dir.cd_start = s.data_end;
  dir.file_size = s.data_end + closing;
  const int added = static_cast<int>(writer.written().size());
  if (!job.keep_open) {
    st.valid = false;
    if (int e = close(); e != 0) return undone ? FailUndone(job, e) : FailClose(job, e);  // S3, S4
    return added;
  }
  if (!zipcore::Stamp(pkg, &st)) st.valid = false;
  return added;
}

// The room a package written anew needs (a step): the whole new file, as
// the old one stays until the rename: what it keeps of the old (the bytes
// before the first entry, the kept entries' records and their central
// records), the new entries at their largest, the keep records, the end
// records. With tell false only says whether it fits.
[[nodiscard]] bool RoomForRewrite(Job& job, const Plan& plan, const Layout* layout, const zipcore::RewriteKeep* keep,
                                  bool tell = true) {
  Room room;
  if (!RoomOf(job, &room)) return true;
  uint64_t bytes = 0, records = plan.kept_record_bytes;
  if (layout != nullptr) {
    bytes = layout->prefix;
    for (size_t k : plan.kept) bytes += layout->spans[k];
  }
  for (const FoundFile& f : job.files) {
    const EntrySpace e = SpaceOf(job, f);
    bytes += e.local;
    records += e.central;
  }
  // A whole original's origin record goes at its end at the earliest; the
  // keep record's places are set as it is written.
  constexpr uint64_t kKeepPlacesMost = 4096;
  if (keep != nullptr) {
    bytes = std::max(bytes, keep->keep.orig_size) + keep->origin.size() + zipcore::KeepLength(keep->keep) +
            kKeepPlacesMost;
  }
  bytes += records + zipcore::kZip64EndFixed + zipcore::kZip64LocatorLen + zipcore::kEndFixed + job.comment.size();
  const uint64_t needed = room.Units(bytes) + room.unit;
  return tell ? Fits(job, room, needed) : needed <= room.free;
}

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

// Receives what the compressor makes of each file and keeps only its
// result: what the file would be as an entry, nothing written.
class MeasureSink : public CompressSink {
 public:
  explicit MeasureSink(size_t count) : results_(count) {}
  bool Begin(size_t) override { return true; }
  bool Data(const uint8_t*, size_t) override { return true; }
  bool Restart(size_t) override { return true; }
  bool End(size_t index, const FileResult& r) override {
    results_[index] = r;
    return true;
  }
  const std::vector<FileResult>& results() const { return results_; }

 private:
  std::vector<FileResult> results_;
};

// Whether the file's listing agrees with the entry it replaces (the name is
// the entry's already): its size, its date and time, its attributes. Only
// such a file is measured.
bool ListedAsEntry(const Directory& dir, const CentralEntry& e, const FoundFile& f) {
  zipcore::ByteReader r(dir.raw.data() + e.raw_offset + zipcore::kCentralTimeAt, 4);
  const uint16_t time = r.U16(), date = r.U16();
  zipcore::ByteReader a(dir.raw.data() + e.raw_offset + zipcore::kCentralExternalAttrAt, 4);
  uint16_t want_time = 0, want_date = 0;
  DosTimeOf(f.mtime, &want_time, &want_date);
  return e.uncompressed_size == f.size && time == want_time && date == want_date &&
         a.U32() == (f.mode & 0xFFFFu) << 16;
}

// A reinstall: a file whose entry already holds exactly what the add would
// write for it (its name, CRC-32, sizes, method, date and time, attributes).
// Sets (*same)[i] for each such file; the others are false.
[[nodiscard]] bool FindUnchanged(Job& job, const Directory& dir, const Plan& plan, std::vector<bool>* same) {
  same->assign(job.files.size(), false);
  if (!job.password.empty()) return true;  // an encrypted entry's bytes are new each time
  std::vector<size_t> candidates;
  for (size_t i = 0; i < job.files.size(); ++i) {
    const size_t old = plan.replaces[i];
    if (old != SIZE_MAX && plan.replaced_count[i] == 1 && ListedAsEntry(dir, dir.entries[old], job.files[i])) {
      candidates.push_back(i);
    }
  }
  if (candidates.empty()) return true;
  const std::vector<SourceFile> all = SourcesOf(job);
  std::vector<SourceFile> sources;
  for (size_t i : candidates) sources.push_back(all[i]);
  MeasureSink sink(sources.size());
  CompressError error;
  if (!CompressFiles(sources, std::clamp(job.request.level, 0, 9), AvailableCores(), sink, &error)) {
    return Stop(job, FailCompress(job, error));
  }
  for (size_t k = 0; k < candidates.size(); ++k) {
    const CentralEntry& e = dir.entries[plan.replaces[candidates[k]]];
    const FileResult& r = sink.results()[k];
    (*same)[candidates[k]] = r.method == e.method && r.crc32 == e.crc32 && r.compressed_size == e.compressed_size &&
                             r.uncompressed_size == e.uncompressed_size;
  }
  return true;
}

// Such a file leaves its entry as it is, and nothing is written for it. It
// still counts as added. The others go on; *unchanged counts the ones left.
[[nodiscard]] bool LeaveUnchanged(Job& job, const Directory& dir, Plan* plan, size_t* unchanged) {
  std::vector<bool> same;
  if (!FindUnchanged(job, dir, *plan, &same)) return false;
  *unchanged = static_cast<size_t>(std::count(same.begin(), same.end(), true));
  if (*unchanged == 0) return true;
  std::vector<FoundFile> files;
  std::vector<bool> utf8;
  for (size_t i = 0; i < job.files.size(); ++i) {
    if (same[i]) {
      job.total_bytes -= job.files[i].size;
      continue;
    }
    files.push_back(std::move(job.files[i]));
    utf8.push_back(job.utf8_names[i]);
  }
  job.files = std::move(files);
  job.utf8_names = std::move(utf8);
  *plan = MakePlan(dir, job.files, &job.utf8_names);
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
// kept whole (zipcore/give_back.h) where it is small enough; a larger one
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
    if (walked) {
      job.report.Warning(Hu::kRewrittenWalked, {job.archive});
    } else if (!whole_kept) {
      job.report.Warning(Hu::kRewrittenTooLarge, {job.archive});
    }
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
// end on (zipcore/keep.h, KeptPrefix), its keep carried over. Left to the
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
// origin record (zipcore/keep.h, K1): either may lie in the dead space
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
  // which nothing but the close's marks may change (zipcore/journal.h, S2).
  if (s.open && move.to + move.overwritten() > s.data_start) *front = Front::kNoFit;
  return true;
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

}  // namespace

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
