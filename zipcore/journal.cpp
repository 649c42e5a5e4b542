#include "journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "directory.h"
#include "os.h"
#include "zip_format.h"

namespace zipcore {
namespace {

constexpr char kMagic[8] = {'D', 'Z', 'U', 'N', 'D', 'O', '3', '\n'};
constexpr size_t kMaxLocals = 1 << 22;  // more than a package has entries that start with a signature
// The largest record BeginAppend writes; a larger file is nobody's record.
constexpr size_t kMaxRecord = sizeof kMagic + kAddTokenSize + 8 + 4 + kMaxLocals * 12 + 4 +
                              16 + 16 + 2 * kMaxHead + 8 + 4;

uint32_t Crc(const uint8_t* data, size_t n) { return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(n))); }

// Reads a file near a moving position through one buffer.
class ChunkReader {
 public:
  explicit ChunkReader(File& file) : file_(file) {}
  // n bytes at `at` (n at most kChunk), or null when the file ends before
  // them or a read fails (failed() tells).
  const uint8_t* At(uint64_t at, size_t n) {
    if (at < start_ || at + n > start_ + buf_.size()) {
      uint64_t size = 0;
      if (!file_.Size(&size)) return Fail();
      if (at > size || n > size - at) return nullptr;
      buf_.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, size - at)));
      if (!file_.ReadAt(at, buf_.data(), buf_.size())) return Fail();
      start_ = at;
    }
    return buf_.data() + (at - start_);
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kChunk = size_t{1} << 20;  // more than any record's head
  const uint8_t* Fail() {
    failed_ = true;
    buf_.clear();
    return nullptr;
  }
  File& file_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  bool failed_ = false;
};

// One signature of the old directory's records: where, and what it reads
// when live.
struct Signature {
  uint64_t at;
  uint32_t sig;
};

// Walks the records from the old directory's start up to its end record:
// central records, then in a zip64 package the zip64 end record and its
// locator. Each is known by the two bytes after its "PK" (which marking
// leaves alone) and measured by its length fields. head(at, n) gives n bytes
// at at. False when the bytes are no such records after all.
template <typename Head, typename Visit>
bool WalkDirectory(uint64_t from, uint64_t to, Head head, Visit visit) {
  bool in_records = true;  // central records come first, the end records after them
  for (uint64_t p = from; p < to;) {
    const uint64_t left = to - p;
    const uint8_t* h = left >= 4 ? head(p, 4) : nullptr;
    if (h == nullptr) return false;
    // What the record reads when live, whatever marking did to its "PK".
    const uint32_t sig = 0x4b50u | static_cast<uint32_t>(h[2]) << 16 | static_cast<uint32_t>(h[3]) << 24;
    if (sig == kCentralSig) {
      if (!in_records) return false;
    } else if (sig == kZip64EndSig || sig == kZip64LocatorSig) {
      in_records = false;
    } else {
      return false;
    }
    const size_t head_length = RecordHeadLength(sig);
    h = left >= head_length ? head(p, head_length) : nullptr;
    if (h == nullptr) return false;
    const uint64_t length = RecordLength(sig, h);
    if (length < head_length || length > left) return false;
    visit(Signature{p, sig});
    p += length;
  }
  return true;
}

std::array<uint8_t, 4> SigBytes(uint32_t sig) {
  return {static_cast<uint8_t>(sig), static_cast<uint8_t>(sig >> 8), static_cast<uint8_t>(sig >> 16),
          static_cast<uint8_t>(sig >> 24)};
}

bool Exists(const PackagePlace& package, const std::string& leaf) {
  PathInfo info;
  return StatIn(package.folder, leaf, false, &info);
}

// Removes whatever is at leaf; a name that is not there is no failure.
bool Clear(const PackagePlace& package, const std::string& leaf, int* err) {
  int e = 0;
  if (RemoveIn(package.folder, leaf, &e) || IsNotFound(e)) return true;
  *err = e;
  return false;
}

bool Failed(File& f, int* err) {
  *err = f.error() != 0 ? f.error() : IoErrorCode();
  return false;
}

// P1: whether the package holds the record's token in the first local
// header appended at its old size.
bool HoldsToken(File& pkg, const UndoRecord& r, bool* holds, int* err) {
  *holds = false;
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  uint8_t fixed[kLocalFixed];
  if (r.orig_size > size || size - r.orig_size < kLocalFixed) return true;  // whatever size a record names
  if (!pkg.ReadAt(r.orig_size, fixed, sizeof fixed)) return Failed(pkg, err);
  ByteReader h(fixed, sizeof fixed);
  if (h.U32() != kLocalSig) return true;
  h.Skip(22);
  const uint16_t name_length = h.U16();
  const uint16_t extra_length = h.U16();
  const uint64_t extra_at = r.orig_size + kLocalFixed + name_length;
  if (extra_at + extra_length > size) return true;
  std::string extra(extra_length, '\0');
  if (!pkg.ReadAt(extra_at, extra.data(), extra.size())) return Failed(pkg, err);
  *holds = extra.find(AddMarkExtra(r.token)) != std::string::npos;
  return true;
}

// A signature the add marks dead, and its state now.
struct Mark {
  uint64_t at;
  std::array<uint8_t, 4> live;  // what it reads when live
  bool front;                   // marked kFrontMark (else kDeadMark)
};
enum class MarkState { kLive, kMarked, kOther };

MarkState StateOf(const Mark& m, const uint8_t* now) {
  if (std::equal(m.live.begin(), m.live.end(), now)) return MarkState::kLive;
  const bool marked = m.front ? std::equal(kFrontMark, kFrontMark + 4, now)
                              : std::equal(kDeadMark, kDeadMark + 2, now) && now[2] == m.live[2] && now[3] == m.live[3];
  return marked ? MarkState::kMarked : MarkState::kOther;
}

// Every signature the add marks: the dead locals, then the old directory's
// records and its end record, walked in the package as it is now.
bool MarksOf(File& pkg, const UndoRecord& r, std::vector<Mark>* marks, bool* walked, int* err) {
  for (size_t i = 0; i < r.dead.locals.size(); ++i) {
    marks->push_back({r.dead.locals[i], SigBytes(r.local_sigs[i]), r.dead.locals[i] == r.dead.front});
  }
  *walked = true;
  if (!r.dead.old_directory) return true;
  ChunkReader reader(pkg);
  *walked = r.dead.directory <= r.dead.end_record && r.dead.end_record + 4 <= r.orig_size &&
            WalkDirectory(r.dead.directory, r.dead.end_record, [&](uint64_t at, size_t n) { return reader.At(at, n); },
                          [&](const Signature& s) { marks->push_back({s.at, SigBytes(s.sig), false}); });
  if (reader.failed()) return Failed(pkg, err);
  marks->push_back({r.dead.end_record, SigBytes(kEndSig), false});
  return true;
}

// What the add did below the old size, as far as it went (P4).
struct Progress {
  bool ours = true;        // every byte is the add's or the old one
  bool complete = true;    // every mark and the moved record are written
  std::vector<Mark> undo;  // the signatures to put back
};

bool Survey(File& pkg, const UndoRecord& r, Progress* p, int* err) {
  std::vector<Mark> marks;
  bool walked = false;
  if (!MarksOf(pkg, r, &marks, &walked, err)) return false;
  p->ours = walked;
  ChunkReader reader(pkg);
  for (const Mark& m : marks) {
    const uint8_t* now = reader.At(m.at, 4);
    if (now == nullptr) {
      if (reader.failed()) return Failed(pkg, err);
      p->ours = false;
      continue;
    }
    switch (StateOf(m, now)) {
      case MarkState::kLive: p->complete = false; break;
      case MarkState::kMarked: p->undo.push_back(m); break;
      case MarkState::kOther: p->ours = false; break;
    }
  }
  const std::vector<uint8_t>& head_new = r.dead.head_bytes;
  if (!head_new.empty()) {
    std::vector<uint8_t> now(head_new.size());
    if (!pkg.ReadAt(r.dead.head_at, now.data(), now.size())) return Failed(pkg, err);
    for (size_t i = 0; i < now.size(); ++i) {
      // A write cut short leaves some of each.
      p->ours &= now[i] == head_new[i] || now[i] == static_cast<uint8_t>(r.head_old[i]);
    }
    p->complete &= now == head_new;
  }
  return true;
}

// W4's lost removal: the add is complete and the package ends in its new
// directory.
bool EndsInNewDirectory(File& pkg, const UndoRecord& r, bool* ends, int* err) {
  Directory dir;
  ReadError e = ReadDirectory(pkg, &dir);
  if (e == ReadError::kIo) return Failed(pkg, err);
  *ends = e == ReadError::kNone && dir.cd_start >= r.orig_size && !dir.trailing_garbage() && !dir.miscounted();
  return true;
}

// Puts the marked signatures back, a window of the package at a time (a
// large directory has millions).
bool Unmark(File& pkg, std::vector<Mark> undo, int* err) {
  constexpr uint64_t kWindow = uint64_t{1} << 20;
  std::sort(undo.begin(), undo.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
  std::vector<uint8_t> window;
  for (size_t i = 0; i < undo.size();) {
    const uint64_t from = undo[i].at;
    size_t j = i;
    while (j < undo.size() && undo[j].at + 4 <= from + kWindow) ++j;
    window.resize(static_cast<size_t>(undo[j - 1].at + 4 - from));
    if (!pkg.ReadAt(from, window.data(), window.size())) return Failed(pkg, err);
    for (; i < j; ++i) std::copy(undo[i].live.begin(), undo[i].live.end(), window.begin() + static_cast<std::ptrdiff_t>(undo[i].at - from));
    if (!pkg.WriteAt(from, window.data(), window.size())) return Failed(pkg, err);
  }
  return true;
}

// Puts back what the add overwrote and cuts the package to its old size.
bool RollBack(File& pkg, const UndoRecord& r, const std::vector<Mark>& undo, int* err) {
  if (!Unmark(pkg, undo, err)) return false;
  if (!r.head_old.empty() && !pkg.WriteAt(r.dead.head_at, r.head_old.data(), r.head_old.size())) {
    return Failed(pkg, err);
  }
  if (!pkg.Truncate(r.orig_size) || !pkg.Sync()) return Failed(pkg, err);
  return true;
}

// What lies at the record's name.
enum class Found { kNothing, kRemoved, kFile };

// Reads the record at leaf. A name that is not a regular file is removed
// unread: no add wrote it (*found kRemoved). *decoded false for a file that
// is no intact record (torn, or not ours).
bool ReadRecord(const PackagePlace& package, const std::string& leaf, bool apply, Found* found, bool* decoded,
                bool* empty, UndoRecord* r, int* err) {
  *found = Found::kNothing;
  *decoded = *empty = false;
  File f;
  if (!f.OpenIn(package.folder, leaf, File::Mode::kRead)) {
    PathInfo info;
    int e = 0;
    if (!StatIn(package.folder, leaf, false, &info, &e)) {
      if (IsNotFound(e)) return true;
      *err = e;
      return false;
    }
    if (info.kind == EntryKind::kFile) return Failed(f, err);  // a record that cannot be read now
    *found = Found::kRemoved;
    return !apply || Clear(package, leaf, err);
  }
  *found = Found::kFile;
  uint64_t size = 0;
  if (!f.Size(&size)) return Failed(f, err);
  *empty = size == 0;
  if (size > kMaxRecord) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!f.ReadAt(0, bytes.data(), bytes.size())) return Failed(f, err);
  *decoded = Decode(bytes, r);
  return true;
}

enum class Trust { kProve, kOwn };

// Recover, Foresee and UndoAppend: settles the record at the package's
// side. kOwn: the calling add wrote it, so it needs no proof and is always
// undone. apply false: only says what recovery would do.
bool Settle(const PackagePlace& package, File& pkg, Trust trust, bool apply, Recovery* what, int* err) {
  const std::string leaf = UndoPathFor(package.leaf);
  Found found = Found::kNothing;
  bool decoded = false, empty = false;
  UndoRecord r;
  if (!ReadRecord(package, leaf, apply, &found, &decoded, &empty, &r, err)) return false;
  if (found == Found::kRemoved) *what = Recovery::kDiscarded;
  if (found != Found::kFile) return true;
  auto drop = [&](Recovery outcome) {
    *what = outcome;
    return !apply || Clear(package, leaf, err);
  };
  // A record cut short by a crash while it was written (W1: before the
  // package was touched), or no record of ours.
  if (!decoded) return drop(empty ? Recovery::kClean : Recovery::kSetAside);
  if (trust == Trust::kProve) {
    bool holds = false;
    if (!HoldsToken(pkg, r, &holds, err)) return false;
    if (!holds) return drop(Recovery::kSetAside);  // P3
  }
  Progress p;
  if (!Survey(pkg, r, &p, err)) return false;
  if (trust == Trust::kProve) {
    if (!p.ours) return drop(Recovery::kSetAside);  // P4
    bool ends = false;
    if (p.complete && !EndsInNewDirectory(pkg, r, &ends, err)) return false;
    if (p.complete && ends) return drop(Recovery::kFinished);  // W4
  }
  if (apply && !RollBack(pkg, r, p.undo, err)) return false;
  return drop(Recovery::kRolledBack);
}

}  // namespace

std::vector<uint8_t> Encode(const UndoRecord& r) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.Bytes(std::string_view(kMagic, sizeof kMagic));
  w.Bytes(r.token.data(), r.token.size());
  w.U64(r.orig_size);
  w.U32(static_cast<uint32_t>(r.dead.locals.size()));
  for (size_t i = 0; i < r.dead.locals.size(); ++i) {
    w.U64(r.dead.locals[i]);
    w.U32(r.local_sigs[i]);
  }
  w.U32(r.dead.old_directory ? 1 : 0);
  w.U64(r.dead.directory);
  w.U64(r.dead.end_record);
  w.U64(r.dead.head_at);
  w.U64(r.dead.head_bytes.size());
  w.Bytes(r.head_old);
  w.Bytes(r.dead.head_bytes.data(), r.dead.head_bytes.size());
  w.U64(r.dead.front);
  w.U32(Crc(out.data(), out.size()));
  return out;
}

bool Decode(const std::vector<uint8_t>& bytes, UndoRecord* r) {
  if (bytes.size() < sizeof kMagic + 4 || Crc(bytes.data(), bytes.size() - 4) !=
                                               ByteReader(bytes.data() + bytes.size() - 4, 4).U32()) {
    return false;
  }
  ByteReader in(bytes.data(), bytes.size() - 4);
  if (in.Bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return false;
  std::string_view token = in.Bytes(kAddTokenSize);
  if (token.size() == kAddTokenSize) std::copy(token.begin(), token.end(), r->token.begin());
  r->orig_size = in.U64();
  const uint32_t n = in.U32();
  if (n > kMaxLocals || n > in.remaining() / 12) return false;
  for (uint32_t i = 0; i < n; ++i) {
    r->dead.locals.push_back(in.U64());
    r->local_sigs.push_back(in.U32());
  }
  r->dead.old_directory = in.U32() == 1;
  r->dead.directory = in.U64();
  r->dead.end_record = in.U64();
  r->dead.head_at = in.U64();
  const uint64_t head_length = in.U64();
  if (head_length > kMaxHead) return false;
  r->head_old = in.Bytes(static_cast<size_t>(head_length));
  std::string_view head_new = in.Bytes(static_cast<size_t>(head_length));
  r->dead.head_bytes.assign(head_new.begin(), head_new.end());
  r->dead.front = in.U64();
  return in.ok() && in.remaining() == 0 && r->dead.head_at <= r->orig_size &&
         head_length <= r->orig_size - r->dead.head_at;
}

std::string UndoPathFor(const std::string& package) { return package + ".dzundo"; }
std::string TempPathFor(const std::string& package) { return package + ".dztmp"; }

bool NeedsRecovery(const PackagePlace& package) {
  return Exists(package, UndoPathFor(package.leaf)) || Exists(package, TempPathFor(package.leaf));
}

bool NewAddToken(AddToken* token) { return RandomBytes(token->data(), token->size()); }

std::string AddMarkExtra(const AddToken& token) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U16(kExtraAddMark);
  w.U16(static_cast<uint16_t>(kAddMarkMagic.size() + token.size()));
  w.Bytes(kAddMarkMagic.data(), kAddMarkMagic.size());
  w.Bytes(token.data(), token.size());
  return std::string(b.begin(), b.end());
}

bool AddMarkScanner::Feed(const uint8_t* data, size_t size) {
  constexpr size_t m = kAddMarkMagic.size();
  // Across the seam: the bytes kept from earlier pieces, then up to m - 1
  // new ones. A magic wholly inside the new piece is found in it.
  std::array<uint8_t, 2 * (m - 1)> seam{};
  std::copy_n(tail_.begin(), carry_, seam.begin());
  const size_t head = std::min(size, m - 1);
  std::copy_n(data, head, seam.begin() + static_cast<std::ptrdiff_t>(carry_));
  const auto seam_end = seam.begin() + static_cast<std::ptrdiff_t>(carry_ + head);
  if (std::search(seam.begin(), seam_end, kAddMarkMagic.begin(), kAddMarkMagic.end()) != seam_end) return false;
  if (std::search(data, data + size, kAddMarkMagic.begin(), kAddMarkMagic.end()) != data + size) return false;
  // Keep the last m - 1 bytes seen: when the piece is shorter, the seam
  // holds all of it at its end.
  const size_t keep = std::min(m - 1, carry_ + size);
  if (size >= keep) {
    std::copy_n(data + size - keep, keep, tail_.begin());
  } else {
    std::copy(seam_end - static_cast<std::ptrdiff_t>(keep), seam_end, tail_.begin());
  }
  carry_ = keep;
  return true;
}

bool BeginAppend(const PackagePlace& package, File& pkg, uint64_t orig_size, const AddToken& token,
                 const DeadRecords& dead, int* err) {
  UndoRecord r;
  r.token = token;
  r.orig_size = orig_size;
  r.dead = dead;
  if (dead.locals.size() > kMaxLocals || dead.head_bytes.size() > kMaxHead ||
      dead.head_at + dead.head_bytes.size() > orig_size) {
    *err = IoErrorCode();  // cannot be: nothing is written
    return false;
  }
  for (uint64_t at : dead.locals) {
    uint8_t sig[4];
    if (!pkg.ReadAt(at, sig, sizeof sig)) return Failed(pkg, err);
    r.local_sigs.push_back(ByteReader(sig, sizeof sig).U32());
  }
  r.head_old.resize(dead.head_bytes.size());
  if (!pkg.ReadAt(dead.head_at, r.head_old.data(), r.head_old.size())) return Failed(pkg, err);
  const std::vector<uint8_t> rec = Encode(r);

  // W1.
  std::string leaf = UndoPathFor(package.leaf);
  File f;
  if (!Clear(package, leaf, err)) return false;
  if (!f.OpenIn(package.folder, leaf, File::Mode::kCreateNew) || !f.WriteAt(0, rec.data(), rec.size()) ||
      !f.Sync()) {
    *err = f.error();
    bool created = f.is_open();
    f.Close();
    if (created) RemoveIn(package.folder, leaf);
    return false;
  }
  if (!f.Close() || !SyncFolder(package.folder, err)) {
    if (f.error() != 0) *err = f.error();  // the close failed
    RemoveIn(package.folder, leaf);
    return false;
  }
  return true;
}

bool WriteInPlace(File& pkg, const DeadRecords& dead, std::span<uint8_t> directory) {
  for (uint64_t at : dead.locals) {
    bool ok = at == dead.front ? pkg.WriteAt(at, kFrontMark, sizeof kFrontMark)
                               : pkg.WriteAt(at, kDeadMark, sizeof kDeadMark);
    if (!ok) return false;
  }
  if (!dead.head_bytes.empty() && !pkg.WriteAt(dead.head_at, dead.head_bytes.data(), dead.head_bytes.size())) {
    return false;
  }
  if (!dead.old_directory) return true;
  // The old directory in one write (its pages are all touched anyway).
  // As far as the records go: recovery walks them the same way.
  WalkDirectory(
      0, directory.size(), [directory](uint64_t at, size_t) { return directory.data() + at; },
      [directory](const Signature& s) {
        std::copy_n(kDeadMark, 2, directory.begin() + static_cast<std::ptrdiff_t>(s.at));
      });
  return pkg.WriteAt(dead.directory, directory.data(), directory.size()) &&
         pkg.WriteAt(dead.end_record, kDeadMark, sizeof kDeadMark);
}

bool EndAppend(const PackagePlace& package, int* err) { return Clear(package, UndoPathFor(package.leaf), err); }

bool UndoAppend(const PackagePlace& package, File& pkg, int* err) {
  Recovery what = Recovery::kClean;
  return Settle(package, pkg, Trust::kOwn, true, &what, err);
}

bool Recover(const PackagePlace& package, File& pkg, Recovery* what, int* err) {
  *what = Recovery::kClean;
  std::string temp = TempPathFor(package.leaf);
  if (Exists(package, temp)) {
    // A rewrite that never reached its rename: the package is untouched.
    if (!Clear(package, temp, err)) return false;
    *what = Recovery::kDiscarded;
  }
  return Settle(package, pkg, Trust::kProve, true, what, err);
}

bool Foresee(const PackagePlace& package, File& pkg, Recovery* what, int* err) {
  *what = Exists(package, TempPathFor(package.leaf)) ? Recovery::kDiscarded : Recovery::kClean;
  return Settle(package, pkg, Trust::kProve, false, what, err);
}

std::string RecoveryMessage(Recovery what, const std::string& package) {
  switch (what) {
    case Recovery::kRolledBack:
      return "An earlier add to " + package +
             " was cut short (the program was stopped or the power failed). It was undone: the package is as it "
             "was before that add.";
    case Recovery::kSetAside:
      return UndoPathFor(package) + " does not belong to an unfinished add to " + package +
             " as it is now (a translation pack may have brought it, or an add stopped before it wrote anything). "
             "It was removed, and the package was left as it is.";
    case Recovery::kClean:
    case Recovery::kFinished:
    case Recovery::kDiscarded: break;
  }
  return {};
}

}  // namespace zipcore
