#include "journal.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "os.h"
#include "zip_format.h"

namespace zipcore {
namespace {

constexpr char kMagic[8] = {'D', 'Z', 'U', 'N', 'D', 'O', '2', '\n'};
constexpr size_t kFingerprintMax = 1024;
constexpr size_t kMaxLocals = 1 << 20;  // more than a package has entries
constexpr size_t kMaxRecord =
    sizeof kMagic + 8 + 4 + kFingerprintMax + 4 + kMaxLocals * 12 + 4 + 16 + 16 + kMaxHead + 8 + 4;

// One signature of the old directory's records: where, and what it reads
// when live.
struct Signature {
  uint64_t at;
  uint32_t sig;
};

// The records from the old directory's start up to its end record: central
// records, then in a zip64 package the zip64 end record and its locator.
// Each is known by the two bytes after its "PK" (which marking leaves
// alone) and walked by its length fields. The signatures found go to *out;
// false when the bytes are no such records after all.
template <typename Visit>
bool WalkDirectory(std::span<const uint8_t> cd, uint64_t base, Visit visit) {
  size_t p = 0;
  bool in_records = true;  // central records come first, the end records after them
  while (p < cd.size()) {
    size_t left = cd.size() - p;
    if (left < 4) return false;
    // What the record reads when live, whatever marking did to its "PK".
    const uint32_t sig = 0x4b50u | static_cast<uint32_t>(cd[p + 2]) << 16 | static_cast<uint32_t>(cd[p + 3]) << 24;
    if (sig == kCentralSig) {
      if (!in_records) return false;
    } else if (sig == kZip64EndSig || sig == kZip64LocatorSig) {
      in_records = false;
    } else {
      return false;
    }
    if (left < RecordHeadLength(sig)) return false;
    const uint64_t length = RecordLength(sig, cd.data() + p);
    if (length > left) return false;
    visit(Signature{base + p, sig});
    p += static_cast<size_t>(length);
  }
  return true;
}

// Where the signatures of the old directory lie, the end record's last.
bool DirectorySignatures(File& pkg, const DeadRecords& dead, std::vector<Signature>* at) {
  at->clear();
  if (!dead.old_directory) return true;
  // A directory is never near this large; a record that says so is not ours.
  constexpr uint64_t kMaxDirectory = uint64_t{256} << 20;
  if (dead.end_record < dead.directory || dead.end_record - dead.directory > kMaxDirectory) return false;
  std::vector<uint8_t> cd(static_cast<size_t>(dead.end_record - dead.directory));
  if (!pkg.ReadAt(dead.directory, cd.data(), cd.size())) return false;
  if (!WalkDirectory(cd, dead.directory, [at](const Signature& s) { at->push_back(s); })) return false;
  at->push_back({dead.end_record, kEndSig});
  return true;
}

uint32_t Crc(const std::vector<uint8_t>& bytes, size_t n) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(n)));
}

}  // namespace

std::string UndoPathFor(const std::string& package) { return package + ".dzundo"; }
std::string TempPathFor(const std::string& package) { return package + ".dztmp"; }

namespace {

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

}  // namespace

bool NeedsRecovery(const PackagePlace& package) {
  return Exists(package, UndoPathFor(package.leaf)) || Exists(package, TempPathFor(package.leaf));
}

bool BeginAppend(const PackagePlace& package, File& pkg, uint64_t orig_size, const DeadRecords& dead, int* err) {
  auto read_failed = [&] {
    *err = pkg.error() ? pkg.error() : IoErrorCode();
    return false;
  };
  size_t k = static_cast<size_t>(std::min<uint64_t>(orig_size, kFingerprintMax));
  std::vector<uint8_t> tail(k);
  if (!pkg.ReadAt(orig_size - k, tail.data(), k)) return read_failed();
  std::vector<uint8_t> rec;
  ByteWriter w(&rec);
  w.Bytes(std::string_view(kMagic, sizeof kMagic));
  w.U64(orig_size);
  w.U32(static_cast<uint32_t>(k));
  w.Bytes(tail.data(), k);
  if (dead.locals.size() > kMaxLocals) {
    *err = IoErrorCode();  // cannot be: nothing is written
    return false;
  }
  w.U32(static_cast<uint32_t>(dead.locals.size()));
  for (uint64_t at : dead.locals) {
    uint8_t sig[4];
    if (!pkg.ReadAt(at, sig, sizeof sig)) return read_failed();
    w.U64(at);
    w.Bytes(sig, sizeof sig);
  }
  w.U32(dead.old_directory ? 1 : 0);
  w.U64(dead.directory);
  w.U64(dead.end_record);
  if (dead.head_length > kMaxHead || dead.head_at + dead.head_length > orig_size) {
    *err = IoErrorCode();  // cannot be: nothing is written
    return false;
  }
  std::vector<uint8_t> head(static_cast<size_t>(dead.head_length));
  if (!pkg.ReadAt(dead.head_at, head.data(), head.size())) return read_failed();
  w.U64(dead.head_at);
  w.U64(dead.head_length);
  w.Bytes(head.data(), head.size());
  w.U64(dead.front);
  w.U32(Crc(rec, rec.size()));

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

bool MarkDeadRecords(File& pkg, const DeadRecords& dead, std::span<uint8_t> directory) {
  for (uint64_t at : dead.locals) {
    bool ok = at == dead.front ? pkg.WriteAt(at, kFrontMark, sizeof kFrontMark)
                               : pkg.WriteAt(at, kDeadMark, sizeof kDeadMark);
    if (!ok) return false;
  }
  if (!dead.old_directory) return true;
  // The old directory in one write (its pages are all touched anyway).
  // As far as the records go: Recover walks them the same way.
  WalkDirectory(directory, 0, [directory](const Signature& s) {
    std::copy_n(kDeadMark, 2, directory.begin() + static_cast<std::ptrdiff_t>(s.at));
  });
  return pkg.WriteAt(dead.directory, directory.data(), directory.size()) &&
         pkg.WriteAt(dead.end_record, kDeadMark, sizeof kDeadMark);
}

bool EndAppend(const PackagePlace& package, int* err) { return Clear(package, UndoPathFor(package.leaf), err); }

bool Recover(const PackagePlace& package, File& pkg, Recovery* what, int* err) {
  *what = Recovery::kClean;
  std::string temp = TempPathFor(package.leaf);
  if (Exists(package, temp)) {
    // A rewrite that never reached its rename: the package is untouched.
    if (!Clear(package, temp, err)) return false;
    *what = Recovery::kDiscarded;
  }

  std::string leaf = UndoPathFor(package.leaf);
  File f;
  if (!f.OpenIn(package.folder, leaf, File::Mode::kRead)) {
    PathInfo info;
    int e = 0;
    if (!StatIn(package.folder, leaf, false, &info, &e)) {
      if (IsNotFound(e)) return true;
      *err = e;
      return false;
    }
    if (info.kind == EntryKind::kFile) {  // a record that cannot be read now
      *err = f.error();
      return false;
    }
    // Not a file an add wrote (a link, a FIFO): removed unread.
    if (!Clear(package, leaf, err)) return false;
    *what = Recovery::kDiscarded;
    return true;
  }
  uint64_t rec_size = 0;
  std::vector<uint8_t> rec;
  if (f.Size(&rec_size) && rec_size <= kMaxRecord) {
    rec.resize(static_cast<size_t>(rec_size));
    if (!f.ReadAt(0, rec.data(), rec.size())) rec.clear();
  }
  f.Close();

  ByteReader r(rec.data(), rec.size());
  std::string_view magic = r.Bytes(sizeof kMagic);
  uint64_t orig_size = r.U64();
  uint32_t k = r.U32();
  std::string_view tail = r.Bytes(k);
  uint32_t n = r.U32();
  DeadRecords dead;
  std::vector<std::string_view> local_sigs;
  for (uint32_t i = 0; r.ok() && i < n && i < kMaxLocals; ++i) {
    dead.locals.push_back(r.U64());
    local_sigs.push_back(r.Bytes(4));
  }
  dead.old_directory = r.U32() == 1;
  dead.directory = r.U64();
  dead.end_record = r.U64();
  dead.head_at = r.U64();
  dead.head_length = r.U64();
  std::string_view head = r.Bytes(static_cast<size_t>(std::min<uint64_t>(dead.head_length, kMaxHead)));
  dead.front = r.U64();
  uint32_t crc = r.U32();
  bool intact = r.ok() && r.remaining() == 0 && n <= kMaxLocals &&
                magic == std::string_view(kMagic, sizeof kMagic) && crc == Crc(rec, rec.size() - 4) && k <= orig_size &&
                head.size() == dead.head_length && dead.head_at + dead.head_length <= orig_size;

  bool rolled_back = false;
  uint64_t size = 0;
  std::vector<Signature> dir_sigs;
  if (intact && pkg.Size(&size) && size >= orig_size && DirectorySignatures(pkg, dead, &dir_sigs)) {
    // The package's old last bytes must still be there, but for signatures
    // the add may have marked dead.
    const uint64_t tail_start = orig_size - k;
    std::vector<int> marked(k, -1);  // the mark's byte expected there, if any
    auto note = [&](uint64_t sig) {
      std::string_view mark = sig == dead.front ? std::string_view(kFrontMark, 4) : std::string_view(kDeadMark, 2);
      for (uint64_t at = std::max(sig, tail_start); at < sig + mark.size() && at < orig_size; ++at) {
        marked[at - tail_start] = static_cast<uint8_t>(mark[at - sig]);
      }
    };
    std::for_each(dead.locals.begin(), dead.locals.end(), note);
    for (const Signature& s : dir_sigs) note(s.at);
    std::vector<uint8_t> now(k);
    bool same = pkg.ReadAt(tail_start, now.data(), k);
    for (size_t i = 0; same && i < k; ++i) {
      uint64_t at = tail_start + i;
      bool overwritten = at >= dead.head_at && at < dead.head_at + dead.head_length;
      same = overwritten || now[i] == static_cast<uint8_t>(tail[i]) || now[i] == marked[i];
    }
    if (same) {
      auto put = [&](uint64_t at, const void* sig) {
        if (pkg.WriteAt(at, sig, 4)) return true;
        *err = pkg.error();
        return false;
      };
      for (size_t i = 0; i < dead.locals.size(); ++i) {
        if (!put(dead.locals[i], local_sigs[i].data())) return false;
      }
      if (!head.empty() && !pkg.WriteAt(dead.head_at, head.data(), head.size())) {
        *err = pkg.error();
        return false;
      }
      for (const Signature& s : dir_sigs) {
        uint8_t sig[4];
        for (int b = 0; b < 4; ++b) sig[b] = static_cast<uint8_t>(s.sig >> (8 * b));
        if (!put(s.at, sig)) return false;
      }
      if (!pkg.Truncate(orig_size) || !pkg.Sync()) {
        *err = pkg.error();
        return false;
      }
      rolled_back = true;
    }
  }
  if (!Clear(package, leaf, err)) return false;
  *what = rolled_back ? Recovery::kRolledBack : Recovery::kDiscarded;
  return true;
}

}  // namespace zipcore
