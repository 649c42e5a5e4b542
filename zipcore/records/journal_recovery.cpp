// Recovery: what an earlier run left beside a package, settled (P3 to P5):
// the journal proved, replayed, rolled forward or back, or set aside.
#include "journal.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directory.h"
#include "file_failure.h"
#include "give_back.h"
#include "journal_internal.h"
#include "os.h"
#include "own_text.h"
#include "zip_format.h"

namespace zipcore {
namespace {

bool Exists(const PackagePlace& package, const std::string& leaf) {
  PathInfo info;
  return StatIn(package.folder, leaf, false, &info);
}

// Reads the journal at leaf. A name that is not a regular file is removed
// unread (*found kRemoved). *head_ok: the fixed part of a head is there
// (head then holds it, without the image); *file the journal open.
enum class Found { kNothing, kRemoved, kFile };

bool OpenJournal(const PackagePlace& package, const std::string& leaf, bool apply, Found* found, File* file,
                 uint64_t* size, int* err) {
  *found = Found::kNothing;
  if (!file->OpenIn(package.folder, leaf, File::Mode::kRead)) {
    PathInfo info;
    int e = 0;
    if (!StatIn(package.folder, leaf, false, &info, &e)) {
      if (IsNotFound(e)) return true;
      *err = e;
      return false;
    }
    if (info.kind == EntryKind::kFile) return Failed(*file, err);  // a journal that cannot be read now
    *found = Found::kRemoved;
    return !apply || Clear(package, leaf, err);
  }
  *found = Found::kFile;
  if (!file->Size(size)) return Failed(*file, err);
  return true;
}

// The keep a replayed session began with: the keep record its data starts
// over (the image holds it, right before the old directory), or, in a first
// session, a new one for the original (the image: its directory as the
// package holds it, the dead marks put back).
bool KeepOfImage(const Directory& dir, Session& s) {
  s.old_records = RecordsAtFront(dir);
  if (s.data_start > s.orig_cd) {
    const std::span<const uint8_t> image[] = {s.image_head};
    NewOrigin(image, s);
    return true;
  }
  const std::span<const uint8_t> image(s.image_head);
  const uint64_t from = s.data_start - s.image_at, to = s.orig_cd - s.image_at;
  if (to > image.size()) return false;
  uint64_t length = 0;
  return ParseKeepEndingAt(image.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)), &s.keep,
                           &length) &&
         length == to - from;
}

// The image of a journal that omits the old directory's records (S1): the
// keep record the session's data starts over (the image holds it) makes
// them from the original, which lies below the data (keep.h, K1: no add
// writes there). The image must then hold what that keep record's tail
// hash names. *whole false when it cannot be made.
bool RebuildImage(File& pkg, const JournalHead& h, std::span<const uint8_t> stored, std::vector<uint8_t>* image,
                  bool* whole, int* err) {
  *whole = false;
  const uint64_t head = h.orig_cd - h.image_at;  // the stored bytes before the omitted ones
  if (head > stored.size()) return true;
  Keep keep;
  uint64_t length = 0;
  const uint64_t keep_length = h.orig_cd - h.data_start;
  if (!ParseKeepEndingAt(stored.subspan(static_cast<size_t>(h.data_start - h.image_at), static_cast<size_t>(keep_length)),
                         &keep, &length) ||
      length != keep_length || !keep.records.known || keep.records.Length() != h.omitted ||
      !OriginalBelow(keep, h.data_start) || !ClaimsHold(keep, h.orig_size, keep.tail_length / kCentralFixed)) {
    return true;
  }
  ByteBuffer origin;
  bool read = false;
  if (!ReadOriginal(pkg, keep, &origin, &read, err)) return false;
  if (!read) return true;
  image->reserve(static_cast<size_t>(stored.size() + h.omitted));
  image->assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(head));
  if (!RebuildRecords(keep.records, std::span<const uint8_t>(origin.data(), origin.size()), image)) return true;
  image->insert(image->end(), stored.begin() + static_cast<std::ptrdiff_t>(head), stored.end());
  const std::span<const uint8_t> tail(image->data() + head, image->size() - static_cast<size_t>(head));
  *whole = tail.size() == keep.tail_length && Hash64(tail) == keep.tail_hash;
  return true;
}

// The journal's head at the front of its bytes, whole (its check sum
// holds): its form, r->head and r->head_size, and the image it stores, as
// a part of bytes. False when there is no such head.
bool ReadHead(std::span<const uint8_t> bytes, Replay* r, const Form** form, std::span<const uint8_t>* image) {
  uint64_t image_length = 0;
  if (bytes.size() < kHeadFixed || !DecodeFixedHead(bytes.data(), &r->head, &image_length, form)) return false;
  const size_t fixed = (*form)->head_fixed;
  const uint64_t stored = image_length - r->head.omitted;
  if (stored > bytes.size() - fixed) return false;
  const uint64_t head_size = fixed + stored + (*form)->check;
  if (head_size > bytes.size() || !Checked(**form, bytes.data(), static_cast<size_t>(fixed + stored))) {
    return false;
  }
  *image = bytes.subspan(fixed, static_cast<size_t>(stored));
  r->head_size = head_size;
  return true;
}

// Frames up to the first that is not whole (the add a crash cut short),
// from the head's end on; *journal_size: where the last of them ends.
std::vector<LineRecord> WholeFrames(std::span<const uint8_t> bytes, const Form& form, uint64_t head_size,
                                    uint64_t* journal_size) {
  std::vector<LineRecord> lines;
  *journal_size = head_size;
  const size_t frame_extra = kFrameLength + form.check;
  for (uint64_t at = head_size; at + frame_extra <= bytes.size();) {
    const uint32_t length = ByteReader(bytes.data() + at, 4).U32();
    if (length > bytes.size() - at - frame_extra) break;
    LineRecord line;
    if (!DecodeFrame(form, bytes.data() + at, length + frame_extra, &line)) break;
    lines.push_back(std::move(line));
    at += length + frame_extra;
    *journal_size = at;
  }
  return lines;
}

// A first session's image: the old directory as the package holds it, its
// dead marks put back (the close may have written some), and r->dir read
// from it. *whole false when the package does not hold it.
bool OldDirectoryInPlace(File& pkg, Replay* r, bool* whole, int* err) {
  *whole = false;
  uint64_t package_size = 0;
  if (!pkg.Size(&package_size)) return Failed(pkg, err);
  if (r->head.orig_size > package_size) return true;
  // Read from as far back as the end record's search, so that it reads as
  // the package did; the image is its part from the old directory on.
  const JournalHead& h = r->head;
  const uint64_t read_at = std::min(h.orig_cd, h.orig_size - std::min<uint64_t>(h.orig_size, kMaxEndSearch));
  std::vector<uint8_t> read(static_cast<size_t>(h.orig_size - read_at));
  if (!pkg.ReadAt(read_at, read.data(), read.size())) return Failed(pkg, err);
  const std::span<uint8_t> old = std::span<uint8_t>(read).subspan(static_cast<size_t>(h.orig_cd - read_at));
  std::vector<uint64_t> places;
  const uint64_t run = h.dead_end - h.orig_cd;
  if (DirectoryRun(old, run, [&](uint64_t at) { places.push_back(at); }) != run) return true;
  MarkRun(old, 0, places, false);
  if (ReadDirectoryImage(read.data(), read.size(), read_at, &r->dir) != ReadError::kNone) return true;
  r->head.image.assign(old.begin(), old.end());
  r->head.image_at = h.orig_cd;
  *whole = true;
  return true;
}

// The image the session began with (r->head.image), from the journal's
// stored one, and the directory it holds (r->dir), which must start where
// the head says. *whole false when they cannot be made.
bool ImageAndDirectory(File& pkg, std::span<const uint8_t> stored, Replay* r, bool* whole, int* err) {
  *whole = false;
  if (FirstSession(r->head)) {
    if (!OldDirectoryInPlace(pkg, r, whole, err)) return false;
    if (!*whole) return true;
  } else if (r->head.omitted == 0) {
    r->head.image.assign(stored.begin(), stored.end());
  } else {
    if (!RebuildImage(pkg, r->head, stored, &r->head.image, whole, err)) return false;
    if (!*whole) return true;
  }
  *whole = (FirstSession(r->head) ||
            ReadDirectoryImage(r->head.image.data(), r->head.image.size(), r->head.image_at, &r->dir) ==
                ReadError::kNone) &&
           r->dir.cd_start == r->head.orig_cd;
  return true;
}

// The session as the journal's head began it, the image moved into it.
void SessionOfHead(Replay* r, uint64_t journal_size) {
  Session& s = r->session;
  s.open = true;
  s.token = r->head.token;
  s.orig_size = r->head.orig_size;
  s.orig_cd = r->head.orig_cd;
  s.data_start = s.data_end = r->head.data_start;
  s.image_at = r->head.image_at;
  s.image_head = std::move(r->head.image);
  s.journal_size = journal_size;
}

// The frames' adds applied to the session and its directory, in order.
// *damaged stays true where a frame cannot follow the ones before it.
bool KeepWholeAdds(File& pkg, std::vector<LineRecord>& lines, Replay* r, bool* damaged, int* err) {
  Session& s = r->session;
  for (LineRecord& line : lines) {
    if (line.data_end < s.data_end) return true;
    // A frame may have reached the disk without the bytes its add wrote
    // (S2): the adds are kept up to the first whose bytes do not read back
    // as its frame's hash says.
    bool whole = false;
    uint64_t hash = 0;
    if (!LineDataHash(pkg, s.data_end, line, r->dir.zip64, &hash, &whole, err)) return false;
    if (!whole || hash != line.data_hash) break;
    if (!ApplyLine(r->dir, line)) return true;
    AccumulateMarks(s, line);
    s.data_end = line.data_end;
    ++s.lines;
    if (line.moved != UINT64_MAX) r->heads.push_back(std::move(line));
  }
  *damaged = false;
  return true;
}

// Whether the package already ends in the directory the session closes
// with (S4's lost removal).
bool AlreadyClosed(File& pkg, const Replay& r, const ByteBuffer& closing, bool* closed, int* err) {
  *closed = false;
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  if (size != r.session.data_end + closing.size()) return true;
  ByteBuffer now(closing.size());
  if (!pkg.ReadAt(r.session.data_end, now.data(), now.size())) return Failed(pkg, err);
  *closed = now == closing;
  return true;
}

// Recover and Foresee: settles the journal at the package's side. apply
// false: only says what recovery would do.
// P3, before the journal is read whole (P4): whether the journal's fixed
// head is whole and the package holds its token. *ours false: a journal
// that is nobody's (short, of no known form, or not this package's).
bool ProveJournal(File& journal, uint64_t size, File& pkg, bool* ours, int* err) {
  *ours = false;
  JournalHead fixed;
  uint64_t image_length = 0;
  uint8_t b[kHeadFixed];
  if (size < kHeadFixed) return true;
  if (!journal.ReadAt(0, b, sizeof b)) return Failed(journal, err);
  const Form* form = nullptr;
  if (!DecodeFixedHead(b, &fixed, &image_length, &form)) return true;
  if (!HoldsTokenAt(pkg, fixed.orig_size, fixed.token, ours, err)) return false;
  return *ours || HoldsTokenAt(pkg, fixed.data_start, fixed.token, ours, err);
}

// Whether [n bytes of a from a_at) equal [n bytes of b from b_at), read a
// piece at a time.
bool SameBytes(File& a, uint64_t a_at, File& b, uint64_t b_at, uint64_t n, bool* same, int* err) {
  *same = false;
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  std::vector<uint8_t> x(static_cast<size_t>(std::min(n, kPiece))), y(x.size());
  for (uint64_t done = 0; done < n;) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, x.size()));
    if (!a.ReadAt(a_at + done, x.data(), k)) return Failed(a, err);
    if (!b.ReadAt(b_at + done, y.data(), k)) return Failed(b, err);
    if (std::memcmp(x.data(), y.data(), k) != 0) return true;
    done += k;
  }
  *same = true;
  return true;
}

// A first session's journal of this package whose token the package does
// not hold (P5): the session flushes its token record only at its close,
// before its first write below the old size (S1), so the package's first
// orig_size bytes are as they were, and what lies past them (the record
// as far as it landed, the adds' bytes) is the session's. Once the old
// directory reads back where the journal says (ReplayJournal), all of it is
// cut off (apply): the package is as before the session (*cut), its
// directory the old one (*left, where asked for).
bool CutFirstSessionTail(File& journal, uint64_t size, File& pkg, const JournalHead& h, bool apply, bool* cut,
                         int* err, std::optional<Directory>* left) {
  bool unlanded = false;
  if (!UnlandedTokenRecordAt(pkg, h.orig_size, h.token, &unlanded, err, true)) return false;
  if (!unlanded) return true;
  Replay r;
  bool damaged = true;
  if (!ReplayJournal(journal, size, pkg, &r, &damaged, err)) return false;
  if (damaged || r.head.token != h.token || r.head.orig_size != h.orig_size) return true;
  *cut = true;
  if (left != nullptr) {
    // The adds' bytes past the old size may hide its end record from a
    // reader of the package as it stands: the old directory, as read.
    Replay old;
    old.head = r.head;
    bool whole = false;
    if (!OldDirectoryInPlace(pkg, &old, &whole, err)) return false;
    if (whole) *left = std::move(old.dir);
  }
  return !apply || (pkg.Truncate(h.orig_size) && pkg.Sync()) || Failed(pkg, err);
}

// S1 cut short between the token record's write and the package's flush,
// where the file system let the package's size reach the disk before the
// record's bytes: the package is longer by at most the record, read as
// zeros or part of it, and the journal cannot prove itself by the token.
// It proves itself by the package's file instead (its id, which a pack
// cannot know in advance: the journal's head holds it), and only then is
// read: its image must be the package's bytes. The package is cut back to
// its old size (apply) and is as before the session (*cut).
bool CutUnlandedToken(File& journal, uint64_t size, File& pkg, bool apply, bool* cut, int* err,
                      std::optional<Directory>* left) {
  *cut = false;
  uint8_t b[kHeadFixed];
  if (size < kHeadFixed) return true;
  if (!journal.ReadAt(0, b, sizeof b)) return Failed(journal, err);
  JournalHead h;
  uint64_t image_length = 0;
  const Form* form = nullptr;
  if (!DecodeFixedHead(b, &h, &image_length, &form)) return true;
  PathInfo info;
  if (!StatFile(pkg, &info)) return Failed(pkg, err);
  if (info.id != h.package) return true;
  bool unlanded = false;
  if (FirstSession(h)) return CutFirstSessionTail(journal, size, pkg, h, apply, cut, err, left);
  if (!UnlandedTokenRecordAt(pkg, h.orig_size, h.token, &unlanded, err)) return false;
  const uint64_t stored = image_length - h.omitted;
  const uint64_t before_omitted = h.orig_cd - h.image_at;
  if (!unlanded || stored > size - kHeadFixed) return true;
  bool same = false;
  if (!SameBytes(journal, kHeadFixed, pkg, h.image_at, before_omitted, &same, err)) return false;
  if (same && !SameBytes(journal, kHeadFixed + before_omitted, pkg, h.orig_cd + h.omitted, stored - before_omitted,
                         &same, err)) {
    return false;
  }
  if (!same) return true;
  *cut = true;
  return !apply || (pkg.Truncate(h.orig_size) && pkg.Sync()) || Failed(pkg, err);
}

// Rolls the replayed session forward (apply false: only says how): with no
// add done the image goes back; otherwise the moved records' bytes and the
// close. *what: kRolledBack, kFinished (the package already ended in the
// closing bytes) or kCompleted.
bool RollForward(const PackagePlace& package, File& pkg, const Replay& r, bool apply, Recovery* what, int* err) {
  if (r.session.lines == 0) {
    *what = Recovery::kRolledBack;
    return !apply || Close(pkg, r.dir, r.session, err);
  }
  bool closed = false;
  if (!AlreadyClosed(pkg, r, ClosingBytes(r.dir, r.session), &closed, err)) return false;
  *what = closed ? Recovery::kFinished : Recovery::kCompleted;
  if (!apply) return true;
  // A first session's journal may have proved itself by its first local
  // header where the token record, flushed only at the close, did not land
  // (S1): written again, as the session wrote it.
  if (FirstSession(r.head)) {
    const std::vector<uint8_t> token = TokenRecord(r.session.token);
    if (!pkg.WriteAt(r.session.orig_size, token.data(), token.size())) return Failed(pkg, err);
  }
  // The adds kept here may be in the page cache only (a kill): made durable
  // before the close writes over any of their records.
  if (!Durable(package, pkg, r.session, err)) return false;
  for (const LineRecord& line : r.heads) {
    if (!pkg.WriteAt(line.head_at, line.head_bytes.data(), line.head_bytes.size())) return Failed(pkg, err);
  }
  return Close(pkg, r.dir, r.session, err);
}

bool Settle(const PackagePlace& package, File& pkg, bool apply, Recovery* what, int* err,
            std::optional<Directory>* foreseen = nullptr) {
  const std::string leaf = UndoPathFor(package.leaf);
  Found found = Found::kNothing;
  File journal;
  uint64_t size = 0;
  if (!OpenJournal(package, leaf, apply, &found, &journal, &size, err)) return false;
  if (found == Found::kRemoved) *what = Recovery::kDiscarded;
  if (found != Found::kFile) return true;
  auto drop = [&](Recovery outcome) {
    *what = outcome;
    journal.Close();
    return !apply || Clear(package, leaf, err);
  };
  // An empty journal is a power cut during S1, before the package was
  // touched; so is one whose size reached the disk but not its head.
  if (size == 0) return drop(Recovery::kClean);
  uint8_t head[kHeadFixed];
  const size_t got = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (!journal.ReadAt(0, head, got)) return Failed(journal, err);
  if (std::all_of(head, head + got, [](uint8_t c) { return c == 0; })) return drop(Recovery::kClean);
  bool give_back = false;
  Recovery given{};
  if (!SettleGiveBack(journal, size, pkg, apply, &give_back, &given, err)) return false;
  if (give_back) return drop(given);
  bool ours = false;
  if (!ProveJournal(journal, size, pkg, &ours, err)) return false;
  if (!ours) {
    bool cut = false;
    if (!CutUnlandedToken(journal, size, pkg, apply, &cut, err, foreseen)) return false;
    return drop(cut ? Recovery::kClean : Recovery::kSetAside);
  }
  Replay r;
  bool damaged = false;
  if (!ReplayJournal(journal, size, pkg, &r, &damaged, err)) return false;
  if (damaged) {
    // Ours (it proved itself), yet it cannot say what the package held:
    // no guess is made; the package is refused until someone looks.
    *err = IoErrorCode();
    return false;
  }
  journal.Close();
  if (foreseen != nullptr) *foreseen = r.dir;
  Recovery outcome{};
  if (!RollForward(package, pkg, r, apply, &outcome, err)) return false;
  return drop(outcome);
}

}  // namespace

bool ReplayJournal(File& journal, uint64_t size, File& pkg, Replay* r, bool* damaged, int* err) {
  *damaged = true;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!journal.ReadAt(0, bytes.data(), bytes.size())) return Failed(journal, err);
  const Form* form = nullptr;
  std::span<const uint8_t> image;
  if (!ReadHead(bytes, r, &form, &image)) return true;
  uint64_t journal_size = 0;
  std::vector<LineRecord> lines = WholeFrames(bytes, *form, r->head_size, &journal_size);
  bool whole = false;
  if (!ImageAndDirectory(pkg, image, r, &whole, err)) return false;
  if (!whole) return true;
  SessionOfHead(r, journal_size);
  // The keep the session began with: the record its data starts over, or a
  // new one for the package as the image has it.
  Session& s = r->session;
  if (!KeepOfImage(r->dir, s) || (FirstSession(r->head) && s.keep.dead_end != r->head.dead_end)) return true;
  bool mapped = false;
  if (!TakeRecordsMap(pkg, r->dir, s, &mapped, err)) return false;
  return KeepWholeAdds(pkg, lines, r, damaged, err);
}

bool NeedsRecovery(const PackagePlace& package) {
  return Exists(package, UndoPathFor(package.leaf)) || Exists(package, TempPathFor(package.leaf));
}

bool Recover(const PackagePlace& package, File& pkg, Recovery* what, int* err) {
  *what = Recovery::kClean;
  std::string temp = TempPathFor(package.leaf);
  if (Exists(package, temp)) {
    // A rewrite that never reached its rename: the package is untouched.
    if (!Clear(package, temp, err)) return false;
    *what = Recovery::kDiscarded;
  }
  return Settle(package, pkg, true, what, err);
}

bool Foresee(const PackagePlace& package, File& pkg, Recovery* what, int* err, Directory* dir, bool* foreseen) {
  *what = Exists(package, TempPathFor(package.leaf)) ? Recovery::kDiscarded : Recovery::kClean;
  // As recovery leaves it: a session rolled forward or back, the directory
  // right after the data; a first session's tail cut off, the old one. (A
  // give-back foreseen leaves the package's original, whose directory is
  // read once it is there.)
  std::optional<Directory> d;
  if (!Settle(package, pkg, false, what, err, dir != nullptr ? &d : nullptr)) return false;
  if (dir != nullptr && d.has_value()) *dir = std::move(*d);
  if (foreseen != nullptr) *foreseen = dir != nullptr && d.has_value();
  return true;
}

std::string RecoveryMessage(Recovery what, const std::string& package) {
  switch (what) {
    case Recovery::kRolledBack: return OwnText(Hu::kRecoveredRolledBack, {package});
    case Recovery::kCompleted: return OwnText(Hu::kRecoveredCompleted, {package});
    case Recovery::kGivenBack: return OwnText(Hu::kRecoveredGivenBack, {package});
    case Recovery::kSetAside: return OwnText(Hu::kRecoverySetAside, {UndoPathFor(package), package});
    case Recovery::kClean:
    case Recovery::kFinished:
    case Recovery::kDiscarded: break;
  }
  return {};
}

}  // namespace zipcore
