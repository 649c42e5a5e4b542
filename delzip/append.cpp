// The append: an add's files written in place, in the package's session
// (zipcore/records/journal.h, S1, S2), and the records it leaves dead or moves to
// the front.
#include "add.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "add_internal.h"
#include "entry_writer.h"
#include "journal.h"
#include "layout.h"
#include "output.h"
#include "own_text.h"
#include "package_open.h"
#include "plan.h"
#include "zip_format.h"

namespace delzip {
namespace {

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

// What the line leaves dead, and the record it moves to the front (move,
// may be null), read from the package (a step).
[[nodiscard]] bool MarkLine(Job& job, File& pkg, const Plan& plan, const FrontMove* move, zipcore::LineRecord* line) {
  DeadRecordsOf(pkg, job.state->dir, plan, line);
  if (move != nullptr && !PlanMove(pkg, plan, *move, line)) {
    return Stop(job, FailWrite(job, pkg.error() != 0 ? pkg.error() : zipcore::IoErrorCode()));
  }
  return true;
}

// Opens the package's session when none is (S1), once the disk is known
// to have room for the line (a step). Where it stops, no session is left
// that it prepared.
[[nodiscard]] bool OpenSession(Job& job, File& pkg, const Plan& plan, const zipcore::LineRecord& line) {
  zipcore::Session& s = job.state->session;
  const Directory& dir = job.state->dir;
  int err = 0;
  if (!s.open && !zipcore::PrepareSession(pkg, dir, &s, &err)) {
    s = zipcore::Session{};
    return Stop(job, FailWrite(job, err));
  }
  if (!RoomForLine(job, pkg, plan, line)) {
    if (!s.open) s = zipcore::Session{};
    return false;
  }
  if (!s.open && !zipcore::StartSession(job.place, pkg, dir, &s, &err)) {  // S1
    s = zipcore::Session{};
    return Stop(job, FailWrite(job, err));
  }
  return true;
}

// The central records of the entries written, each with its slot, into
// the line.
void RecordsOfWritten(EntryWriter& writer, const Plan& plan, zipcore::LineRecord* line) {
  for (size_t i = 0; i < writer.written().size(); ++i) {
    std::vector<uint8_t> record;
    zipcore::ByteWriter w(&record);
    zipcore::WriteCentralRecord(w, writer.written()[i]);
    line->records.push_back(std::move(record));
    line->slots.push_back(plan.slot_of_new[i]);
  }
}

}  // namespace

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

// Adds the files in place, in the package's session (opened here when none
// is), in the order of zipcore/records/journal.h (S1, S2). Without keep_open the
// session is closed at once (S3, S4).
int AppendLine(Job& job, File& pkg, const Plan& plan, const FrontMove* move) {
  zipcore::PackageState& st = *job.state;
  zipcore::Session& s = st.session;
  Directory& dir = st.dir;
  zipcore::LineRecord line;
  if (!MarkLine(job, pkg, plan, move, &line) || !OpenSession(job, pkg, plan, line)) return job.result;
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
  RecordsOfWritten(writer, plan, &line);
  const uint64_t closing = ClosingSize(dir, plan, line, s);
  if (line.data_end + closing > job.limit()) return leave_out(FailTooLarge(job));
  // The files went into a file that is no longer the package: the one now at
  // the name is another program's, untouched.
  if (!StillAtName(pkg, job.place)) return leave_out(FailReplaced(job));
  int err = 0;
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

}  // namespace delzip
