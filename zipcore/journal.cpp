#include "journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os.h"
#include "zip_format.h"

namespace zipcore {
namespace {

constexpr char kMagic[8] = {'D', 'Z', 'U', 'N', 'D', 'O', '1', '\n'};
constexpr size_t kFingerprintMax = 1024;

uint32_t Crc(const std::vector<uint8_t>& bytes, size_t n) {
  return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(n)));
}

void U64(ByteWriter& w, uint64_t v) {
  w.U32(static_cast<uint32_t>(v));
  w.U32(static_cast<uint32_t>(v >> 32));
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

bool BeginAppend(const PackagePlace& package, File& pkg, uint64_t orig_size, int* err) {
  size_t k = static_cast<size_t>(std::min<uint64_t>(orig_size, kFingerprintMax));
  std::vector<uint8_t> tail(k);
  if (!pkg.ReadAt(orig_size - k, tail.data(), k)) {
    *err = pkg.error() ? pkg.error() : IoErrorCode();
    return false;
  }
  std::vector<uint8_t> rec;
  ByteWriter w(&rec);
  w.Bytes(std::string_view(kMagic, sizeof kMagic));
  U64(w, orig_size);
  w.U32(static_cast<uint32_t>(k));
  w.Bytes(tail.data(), k);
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
  if (f.Size(&rec_size) && rec_size <= sizeof kMagic + 16 + kFingerprintMax) {
    rec.resize(static_cast<size_t>(rec_size));
    if (!f.ReadAt(0, rec.data(), rec.size())) rec.clear();
  }
  f.Close();

  bool rolled_back = false;
  ByteReader r(rec.data(), rec.size());
  std::string_view magic = r.Bytes(sizeof kMagic);
  uint64_t orig_size = r.U32();
  orig_size |= static_cast<uint64_t>(r.U32()) << 32;
  uint32_t k = r.U32();
  std::string_view tail = r.Bytes(k);
  uint32_t crc = r.U32();
  bool intact = r.ok() && r.remaining() == 0 && magic == std::string_view(kMagic, sizeof kMagic) &&
                crc == Crc(rec, rec.size() - 4) && k <= orig_size;
  uint64_t size = 0;
  if (intact && pkg.Size(&size) && size >= orig_size) {
    std::vector<uint8_t> now(k);
    if (pkg.ReadAt(orig_size - k, now.data(), k) && std::memcmp(now.data(), tail.data(), k) == 0) {
      if (size > orig_size) {
        if (!pkg.Truncate(orig_size) || !pkg.Sync()) {
          *err = pkg.error();
          return false;
        }
      }
      rolled_back = true;
    }
  }
  if (!Clear(package, leaf, err)) return false;
  *what = rolled_back ? Recovery::kRolledBack : Recovery::kDiscarded;
  return true;
}

}  // namespace zipcore
