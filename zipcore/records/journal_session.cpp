// A session's steps: begin (S1), one add's frame (S2), end (S3, S4), and
// the undo of a session whose close cannot be written.
#include "journal.h"

// XXH3 from its header alone: nothing to link or load.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "file_failure.h"
#include "journal_internal.h"
#include "os.h"
#include "zip_format.h"

namespace zipcore {

// Removes whatever is at leaf; a name that is not there is no failure.
bool Clear(const PackagePlace& package, const std::string& leaf, int* err) {
  int e = 0;
  if (RemoveIn(package.folder, leaf, &e) || IsNotFound(e)) return true;
  *err = e;
  return false;
}

bool PrepareSession(File& pkg, const Directory& dir, Session* s, int* err) {
  Session n;
  if (!NewAddToken(&n.token)) {
    *err = IoErrorCode();
    return false;
  }
  n.orig_size = dir.file_size;
  n.orig_cd = dir.cd_start;
  // The package's keep: its data starts over the keep record, written anew
  // at the close; without one, a new keep for the package as it is.
  KeepFound found = KeepFound::kNone;
  uint64_t keep_at = 0;
  if (!FindKeep(pkg, dir, &found, &n.keep, &keep_at, err, OldDirectoryOf(dir))) return false;
  n.old_records = RecordsAtFront(dir);
  const std::span<const uint8_t> middle = OldDirectoryOf(dir);
  const bool in_dir = !middle.empty() || dir.end_offset == dir.cd_start;
  const uint64_t tail_at = in_dir ? dir.end_offset : n.orig_cd;
  if (found != KeepFound::kOurs) {
    // A first session: its data goes past the package's end, after the
    // token record, and nothing below the old size is written but the
    // close's dead marks, so the journal holds no image. The old directory
    // is the one read (no copy of it is made); its end records are read
    // here.
    n.data_start = n.data_end = n.orig_size + kTokenRecordLength;
    n.image_at = n.orig_size;
    n.dead_tail.resize(static_cast<size_t>(n.orig_size - tail_at));
    if (!pkg.ReadAt(tail_at, n.dead_tail.data(), n.dead_tail.size())) return Failed(pkg, err);
    n.dead_middle = in_dir ? middle.size() : 0;
    const std::span<const uint8_t> image[] = {in_dir ? middle : std::span<const uint8_t>(), n.dead_tail};
    NewOrigin(image, n);
    bool stored = false;
    if (!TakeRecordsMap(pkg, dir, n, &stored, err)) return false;
    n.journal_size = kHeadFixed + kWritten.check;
    *s = std::move(n);
    return true;
  }
  n.data_start = n.data_end = keep_at;
  // The image reaches back as far as the end record's search, so that it
  // reads as the package did. Its middle, the old directory, is the one
  // read (no copy of it is made); the rest is read here.
  n.image_at = std::min(n.data_start, dir.file_size - std::min<uint64_t>(dir.file_size, kMaxEndSearch));
  n.middle_in_dir = in_dir;
  n.middle_length = middle.size();
  n.image_head.resize(static_cast<size_t>(n.orig_cd - n.image_at));
  n.image_tail.resize(static_cast<size_t>(n.orig_size - tail_at));
  if (!pkg.ReadAt(n.image_at, n.image_head.data(), n.image_head.size()) ||
      !pkg.ReadAt(tail_at, n.image_tail.data(), n.image_tail.size())) {
    return Failed(pkg, err);
  }
  bool stored = false;
  if (!TakeRecordsMap(pkg, dir, n, &stored, err)) return false;
  // Over a keep record of ours whose map makes the old records, the journal
  // omits them (recovery makes them from the original, below the data).
  if (stored && n.middle_in_dir && n.old_records <= middle.size() && OriginalBelow(n.keep, n.data_start)) {
    n.omitted = n.old_records;
  }
  n.journal_size = kHeadFixed + n.image_head.size() + (middle.size() - n.omitted) + n.image_tail.size() +
                   kWritten.check;
  *s = std::move(n);
  return true;
}

bool StartSession(const PackagePlace& package, File& pkg, const Directory& dir, Session* s, int* err) {
  Session& n = *s;
  JournalHead head;
  head.token = n.token;
  head.orig_size = n.orig_size;
  head.orig_cd = n.orig_cd;
  head.data_start = n.data_start;
  head.image_at = n.image_at;
  PathInfo info;
  if (!StatFile(pkg, &info)) return Failed(pkg, err);
  head.package = info.id;
  head.omitted = n.omitted;
  head.dead_end = n.new_origin ? n.keep.dead_end : 0;
  const std::vector<uint8_t> fixed = HeadFixed(head, n.orig_size - n.image_at);
  const std::span<const uint8_t> middle =
      n.middle_in_dir ? OldDirectoryOf(dir).subspan(static_cast<size_t>(head.omitted)) : std::span<const uint8_t>();
  // The head's check sum, over its parts as they are written.
  XXH3_state_t sum;
  XXH3_64bits_reset(&sum);
  for (std::span<const uint8_t> part : {std::span<const uint8_t>(fixed), std::span<const uint8_t>(n.image_head), middle,
                                        std::span<const uint8_t>(n.image_tail)}) {
    if (!part.empty()) XXH3_64bits_update(&sum, part.data(), part.size());
  }
  std::vector<uint8_t> check;
  ByteWriter w(&check);
  PutCheck(w, kWritten, XXH3_64bits_digest(&sum));

  // S1: the journal first, then the token record past the package's end.
  const std::string leaf = UndoPathFor(package.leaf);
  File f;
  uint64_t at = 0;
  auto put = [&](std::span<const uint8_t> part) {
    const bool ok = f.WriteAt(at, part.data(), part.size());
    at += part.size();
    return ok;
  };
  if (!Clear(package, leaf, err)) return false;
  if (!f.OpenIn(package.folder, leaf, File::Mode::kCreateNew) || !put(fixed) || !put(n.image_head) || !put(middle) ||
      !put(n.image_tail) || !put(check) || !f.Sync() || !f.Close() || !SyncFolder(package.folder, err)) {
    if (f.error() != 0) *err = f.error();
    f.Close();
    RemoveIn(package.folder, leaf);
    return false;
  }
  n.journal_size = at;
  // A first session writes nothing below the old size before its close,
  // whose first step flushes the package (Durable): its token record waits
  // for that flush (S1).
  const std::vector<uint8_t> token = TokenRecord(n.token);
  if (!pkg.WriteAt(n.orig_size, token.data(), token.size()) || (!n.new_origin && !pkg.Sync())) {
    Failed(pkg, err);
    // Nothing below the old size was touched.
    if (pkg.Truncate(n.orig_size) && pkg.Sync()) RemoveIn(package.folder, leaf);
    return false;
  }
  n.open = true;
  return true;
}

bool BeginSession(const PackagePlace& package, File& pkg, const Directory& dir, Session* s, int* err) {
  Session n;
  if (!PrepareSession(pkg, dir, &n, err) || !StartSession(package, pkg, dir, &n, err)) return false;
  *s = std::move(n);
  return true;
}

bool CommitLine(const PackagePlace& package, File& pkg, Directory& dir, Session& s, const LineRecord& line,
                int* err) {
  // The frame holds the hash of the add's bytes, as they now read: recovery
  // keeps it only when they read back so (S2). Neither is flushed here.
  uint64_t data_hash = 0;
  bool whole = false;
  if (!LineDataHash(pkg, s.data_end, line, dir.zip64, &data_hash, &whole, err)) return false;
  if (!whole) {
    *err = IoErrorCode();  // cannot be: the add has just written them
    return false;
  }
  const std::vector<uint8_t> frame = EncodeFrame(line, data_hash);
  File f;
  // An add reported failed leaves no frame that recovery could keep.
  auto unwritten = [&](File& failed) {
    Failed(failed, err);
    if (f.is_open()) (void)f.Truncate(s.journal_size);
    return false;
  };
  if (!f.OpenIn(package.folder, UndoPathFor(package.leaf), File::Mode::kReadWrite)) return Failed(f, err);
  if (!f.WriteAt(s.journal_size, frame.data(), frame.size())) return unwritten(f);
  // A moved record is written over the bytes of a record the directory
  // before this add lists: the package and then this frame are flushed
  // first, so that no power cut can bring back that directory (S2).
  if (line.moved != UINT64_MAX && !pkg.Sync()) return unwritten(pkg);
  if (line.moved != UINT64_MAX && !f.Sync()) return unwritten(f);
  f.Close();
  s.journal_size += frame.size();
  if (!ApplyLine(dir, line)) {
    *err = IoErrorCode();  // cannot be: the frame was made from this directory
    return false;
  }
  AccumulateMarks(s, line);
  s.data_end = line.data_end;
  ++s.lines;
  // Only a session with no add done writes the image back.
  std::vector<uint8_t>().swap(s.image_head);
  std::vector<uint8_t>().swap(s.image_tail);
  // The moved record's bytes, after the frame that keeps them is flushed (S2).
  if (line.moved != UINT64_MAX && !pkg.WriteAt(line.head_at, line.head_bytes.data(), line.head_bytes.size())) {
    return Failed(pkg, err);
  }
  return true;
}

bool FinishSession(const PackagePlace& package, File& pkg, const Directory& dir, Session& s, int* err) {
  const bool closed = Durable(package, pkg, s, err) && Close(pkg, dir, s, err) &&
                      Clear(package, UndoPathFor(package.leaf), err);  // S3, S4
  s = Session{};
  return closed;
}

bool EndSession(const PackagePlace& package, File& pkg, const Directory& dir, Session& s, bool* undone, int* err) {
  *undone = false;
  // A close that failed is tried once more, as a failure may pass (another
  // program freed room); one that fails again is undone.
  bool closed = false;
  if (Durable(package, pkg, s, err)) {
    for (int attempt = 0; attempt < 2 && !closed; ++attempt) closed = Close(pkg, dir, s, err);  // S3
  }
  if (closed) {
    s = Session{};
    return Clear(package, UndoPathFor(package.leaf), err);  // S4
  }
  int e = 0;
  *undone = UndoSession(package, pkg, s, &e);
  s = Session{};
  return false;
}

bool UndoSession(const PackagePlace& package, File& pkg, Session& s, int* err) {
  const std::string leaf = UndoPathFor(package.leaf);
  File journal;
  Replay r;
  bool damaged = true;
  if (!journal.OpenIn(package.folder, leaf, File::Mode::kReadWrite)) return Failed(journal, err);
  if (!ReplayJournal(journal, s.journal_size, pkg, &r, &damaged, err)) return false;
  if (damaged || r.head.token != s.token || r.session.lines != s.lines) {
    *err = IoErrorCode();  // not the session held: left to recovery
    return false;
  }
  // Below the data, first the signatures the close may have marked dead,
  // then the bytes each moved record overwrote, the last move first: the
  // package there is as before the session. A journal that still holds its
  // frames rolls forward over these bytes all the same.
  static constexpr uint8_t kLocal[4] = {'P', 'K', 3, 4};
  const Session& t = r.session;
  for (uint64_t at : t.marks) {
    if (at < t.data_start && !pkg.WriteAt(at, kLocal, DeadMark(at == t.front).size())) return Failed(pkg, err);
  }
  for (auto line = r.heads.rbegin(); line != r.heads.rend(); ++line) {
    if (!pkg.WriteAt(line->head_at, line->head_old.data(), line->head_old.size())) return Failed(pkg, err);
  }
  if (!pkg.Sync()) return Failed(pkg, err);
  // Without its frames the journal rolls back: from here on, recovery
  // writes the image back as this does.
  if (!journal.Truncate(r.head_size) || !journal.Sync()) return Failed(journal, err);
  journal.Close();
  if (!pkg.WriteAt(t.image_at, t.image_head.data(), t.image_head.size()) || !pkg.Truncate(t.orig_size) ||
      !pkg.Sync()) {
    return Failed(pkg, err);
  }
  s = Session{};
  return Clear(package, leaf, err);  // S4
}

}  // namespace zipcore
