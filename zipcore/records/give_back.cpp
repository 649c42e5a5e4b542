#include "give_back.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "file_failure.h"
#include "hash.h"
#include "os.h"
#include "zip_format.h"

namespace zipcore {
namespace {

constexpr std::string_view kGiveMagic = "DZGIVE3\n";
// Beyond any give-back journal: a larger file is no journal of ours (and
// costs no allocation).
constexpr uint64_t kMaxGiveJournal = uint64_t{512} << 20;
// The journal's fixed head: the magic, the token, where its record lies,
// the keep record's length.
constexpr size_t kGiveFixed = 8 + kAddTokenSize + 8 + 8;

// The give-back journal (G1): the token of the record appended past the
// installed package's end, that end, and the keep record, which says what
// the give-back writes (the original it names lies where the give-back
// writes nothing, or writes only what it puts back there, keep.h K1).
struct GiveJournal {
  AddToken token{};
  uint64_t token_at = 0;  // past the installed package's end and the original's
  std::vector<uint8_t> keep;    // the keep record, as EncodeKeep writes it
};

std::vector<uint8_t> Encode(const GiveJournal& j) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.Bytes(kGiveMagic);
  w.Bytes(j.token.data(), j.token.size());
  w.U64(j.token_at);
  w.U64(j.keep.size());
  w.Bytes(j.keep.data(), j.keep.size());
  w.U64(Hash64(out));
  return out;
}

bool Decode(const std::vector<uint8_t>& bytes, GiveJournal* j, Keep* keep) {
  if (bytes.size() < kGiveMagic.size() + 8 ||
      Hash64(std::span<const uint8_t>(bytes.data(), bytes.size() - 8)) !=
          ByteReader(bytes.data() + bytes.size() - 8, 8).U64()) {
    return false;
  }
  ByteReader r(bytes.data(), bytes.size() - 8);
  if (r.Bytes(kGiveMagic.size()) != kGiveMagic) return false;
  std::string_view token = r.Bytes(j->token.size());
  std::copy(token.begin(), token.end(), j->token.begin());
  j->token_at = r.U64();
  const uint64_t n = r.U64();
  if (!r.ok() || n > r.remaining()) return false;
  std::string_view b = r.Bytes(static_cast<size_t>(n));
  j->keep.assign(b.begin(), b.end());
  uint64_t length = 0;
  return r.ok() && r.remaining() == 0 && ParseKeepEndingAt(j->keep, keep, &length) && length == j->keep.size();
}

// Proves the original the keep names (ReadOriginal), and keeps its image
// unless image is null: an origin record is then inflated a few chunks at
// a time instead of held. *whole false when it is not the one the keep
// record names.
bool ProveOriginal(File& pkg, const Keep& keep, ByteBuffer* image, bool* whole, int* err) {
  *whole = false;
  if (image != nullptr || InPlace(keep)) {
    ByteBuffer scratch;
    return ReadOriginal(pkg, keep, image != nullptr ? image : &scratch, whole, err);
  }
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  if (keep.origin_at > size || keep.origin_length > size - keep.origin_at) return true;
  ByteBuffer record;
  record.resize(static_cast<size_t>(keep.origin_length));
  if (!pkg.ReadAt(keep.origin_at, record.data(), record.size())) return Failed(pkg, err);
  *whole = OriginReadsBack(record, keep);
  return true;
}

// G2, G3.
bool WriteOriginal(File& pkg, const GiveBackPlan& plan, int* err) {
  for (const KeptBytes& k : plan.keep.kept) {
    if (!pkg.WriteAt(k.at, k.bytes.data(), k.bytes.size())) return Failed(pkg, err);
  }
  if (!pkg.WriteAt(plan.keep.orig_cd, plan.image.data(), plan.image.size()) || !pkg.Sync()) return Failed(pkg, err);
  if (!pkg.Truncate(plan.keep.orig_size) || !pkg.Sync()) return Failed(pkg, err);
  return true;
}

// Whether a package of the journal's original size is that original (G3
// was done, only G4 lost): its bytes from the original directory on have
// the original's identity, and it holds no keep record of ours (a journal
// a pack wrote for the installed package's own bytes proves nothing).
bool IsGivenBack(File& pkg, const Keep& k, bool* given, int* err) {
  *given = false;
  if (k.orig_cd > k.orig_size || k.orig_size - k.orig_cd > kMaxWholeOrigin) return true;
  std::vector<uint8_t> image(static_cast<size_t>(k.orig_size - k.orig_cd));
  if (!pkg.ReadAt(k.orig_cd, image.data(), image.size())) return Failed(pkg, err);
  const std::span<const uint8_t> parts[] = {image};
  if (OriginalIdentity(k.orig_size, k.orig_cd, parts) != k.identity) return true;
  Directory dir;
  const ReadError read = ReadDirectory(pkg, &dir);
  if (read == ReadError::kIo) return Failed(pkg, err);
  if (read != ReadError::kNone) return true;
  KeepFound found = KeepFound::kNone;
  Keep keep;
  uint64_t keep_at = 0;
  if (!FindKeep(pkg, dir, &found, &keep, &keep_at, err)) return false;
  *given = found == KeepFound::kNone;
  return true;
}

// Whether the package's keep record, right before its directory, which
// lies below `end`, is the one whose fixed fields k holds: the same token
// (drawn by the close that wrote it, known to nobody else) and original.
bool HoldsKeep(File& pkg, uint64_t end, const Keep& k, bool* holds, int* err) {
  *holds = false;
  Directory dir;
  const ReadError read = ReadDirectory(pkg, &dir);
  if (read == ReadError::kIo) return Failed(pkg, err);
  if (read != ReadError::kNone || dir.end_offset + kEndFixed + dir.end.comment.size() > end) return true;
  Keep keep;
  uint64_t at = 0;
  bool whole = false;
  if (!ReadKeepAt(pkg, dir.cd_start, &keep, &at, &whole, err)) return false;
  *holds = whole && keep.token == k.token && keep.identity == k.identity && keep.orig_size == k.orig_size &&
           keep.orig_cd == k.orig_cd;
  return true;
}

}  // namespace

uint64_t GiveBackPlan::bytes() const {
  uint64_t n = keep.orig_size - keep.orig_cd;
  for (const KeptBytes& k : keep.kept) n += k.bytes.size();
  return n;
}

bool PlanGiveBack(File& pkg, const Directory& dir, GiveBackPlan* plan, GiveBackRefusal* refusal, int* err,
                  std::span<const uint8_t> read, bool image) {
  *refusal = GiveBackRefusal::kNone;
  KeepFound found = KeepFound::kNone;
  uint64_t keep_at = 0;
  if (!FindKeep(pkg, dir, &found, &plan->keep, &keep_at, err, read)) return false;
  switch (found) {
    case KeepFound::kOurs: break;
    case KeepFound::kNone: *refusal = GiveBackRefusal::kNoKeep; return true;
    case KeepFound::kChanged: *refusal = GiveBackRefusal::kChanged; return true;
    case KeepFound::kOverclaims: *refusal = GiveBackRefusal::kOverclaims; return true;
  }
  plan->keep_end = dir.cd_start;
  bool whole = false;
  if (!ProveOriginal(pkg, plan->keep, image ? &plan->image : nullptr, &whole, err)) return false;
  if (!whole) *refusal = GiveBackRefusal::kOriginDamaged;
  return true;
}

bool GiveBack(const PackagePlace& package, File& pkg, const GiveBackPlan& plan, int* err) {
  const std::string leaf = UndoPathFor(package.leaf);
  // G1: the journal, then the token record past the package's end.
  int e = 0;
  if (!RemoveIn(package.folder, leaf, &e) && !IsNotFound(e)) {
    *err = e;
    return false;
  }
  GiveJournal j;
  if (!NewAddToken(&j.token)) {
    *err = IoErrorCode();
    return false;
  }
  uint64_t installed_size = 0;
  if (!pkg.Size(&installed_size)) return Failed(pkg, err);
  // Past both ends: G2 may write up to the original's.
  j.token_at = std::max(installed_size, plan.keep.orig_size);
  j.keep = EncodeKeep(plan.keep);
  const std::vector<uint8_t> bytes = Encode(j);
  File f;
  if (!f.OpenIn(package.folder, leaf, File::Mode::kCreateNew) || !f.WriteAt(0, bytes.data(), bytes.size()) ||
      !f.Sync() || !f.Close() || !SyncFolder(package.folder, err)) {
    if (f.error() != 0) *err = f.error();
    f.Close();
    RemoveIn(package.folder, leaf);
    return false;
  }
  const std::vector<uint8_t> token = TokenRecord(j.token);
  if (!pkg.WriteAt(j.token_at, token.data(), token.size()) || !pkg.Sync()) {
    Failed(pkg, err);
    // Nothing of the package was touched but past its end.
    if (pkg.Truncate(installed_size) && pkg.Sync()) RemoveIn(package.folder, leaf);
    return false;
  }
  // G2, G3, G4.
  if (!WriteOriginal(pkg, plan, err)) return false;
  if (!RemoveIn(package.folder, leaf, err)) return false;
  return SyncFolder(package.folder, err);
}

std::vector<std::pair<uint64_t, uint64_t>> RecordsOfOurs(const Keep& keep, uint64_t keep_at, uint64_t cd_start) {
  if (InPlace(keep)) return {{keep.orig_cd, keep.orig_size}, {keep_at, cd_start}};
  return {{keep.origin_at, keep.origin_at + keep.origin_length}, {keep_at, cd_start}};
}

bool KeepOf(File& pkg, const Directory& dir, Keep* keep, uint64_t* keep_at, bool* kept, int* err) {
  KeepFound found = KeepFound::kNone;
  if (!FindKeep(pkg, dir, &found, keep, keep_at, err)) return false;
  *kept = found == KeepFound::kOurs;
  return true;
}

bool CarriedKeep(File& pkg, const Directory& dir, RewriteKeep* out, bool* kept, int* err) {
  if (!KeepOf(pkg, dir, &out->keep, &out->keep_at, kept, err)) return false;
  if (!*kept || InPlace(out->keep)) return true;
  out->origin.resize(static_cast<size_t>(out->keep.origin_length));
  if (!pkg.ReadAt(out->keep.origin_at, out->origin.data(), out->origin.size())) return Failed(pkg, err);
  *kept = Hash64(out->origin) == out->keep.origin_hash;
  return true;
}

bool WholeOriginKeep(File& pkg, const Directory& dir, uint64_t cap, RewriteKeep* out, bool* kept, int* err) {
  *kept = false;
  GiveBackPlan plan;
  GiveBackRefusal refusal = GiveBackRefusal::kNone;
  if (!PlanGiveBack(pkg, dir, &plan, &refusal, err)) return false;
  uint64_t size = 0;
  if (refusal == GiveBackRefusal::kNone) {
    size = plan.keep.orig_size;
  } else if (refusal == GiveBackRefusal::kOriginDamaged) {
    return true;
  } else if (!pkg.Size(&size)) {
    return Failed(pkg, err);
  }
  if (size > cap) return true;
  std::vector<uint8_t> original(static_cast<size_t>(size));
  const uint64_t own = refusal == GiveBackRefusal::kNone ? plan.keep.orig_cd : size;
  if (!pkg.ReadAt(0, original.data(), static_cast<size_t>(own))) return Failed(pkg, err);
  if (refusal == GiveBackRefusal::kNone) {
    for (const KeptBytes& k : plan.keep.kept) {
      std::copy(k.bytes.begin(), k.bytes.end(), original.begin() + static_cast<std::ptrdiff_t>(k.at));
    }
    std::copy(plan.image.begin(), plan.image.end(), original.begin() + static_cast<std::ptrdiff_t>(own));
  }
  out->keep = Keep{};
  out->keep.orig_size = size;
  out->keep.orig_cd = 0;
  const std::span<const uint8_t> image[] = {original};
  out->keep.identity = OriginalIdentity(size, 0, image);
  out->origin = EncodeOrigin(size, 0, image);
  *kept = true;
  return true;
}

std::vector<uint8_t> OriginRecordsAt(RewriteKeep& rk, uint64_t at) {
  Keep& keep = rk.keep;
  if (rk.origin.empty()) return {};  // in place: the original stays where it lies, in the kept prefix
  // A whole original's origin record goes past its end, so that a
  // give-back need not copy it (it can be large); another right here.
  const uint64_t pad = keep.orig_cd == 0 && keep.orig_size > at ? keep.orig_size - at : 0;
  std::vector<uint8_t> out(static_cast<size_t>(pad), 0);
  keep.origin_at = at + out.size();
  keep.origin_length = rk.origin.size();
  keep.origin_hash = Hash64(rk.origin);
  out.insert(out.end(), rk.origin.begin(), rk.origin.end());
  return out;
}

bool SettleGiveBack(File& journal, uint64_t size, File& pkg, bool apply, bool* handled, Recovery* what, int* err) {
  *handled = false;
  // P4 (journal.h): the head and the keep record's fixed fields first, a
  // few small reads; the rest only once the package proves the journal.
  uint8_t head[kGiveFixed + kKeepHeadSpread];
  if (size < kGiveMagic.size()) return true;
  const size_t got = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (!journal.ReadAt(0, head, got)) return Failed(journal, err);
  if (std::string_view(reinterpret_cast<const char*>(head), kGiveMagic.size()) != kGiveMagic) return true;
  *handled = true;
  *what = Recovery::kSetAside;
  if (got < sizeof head) return true;
  GiveJournal j;
  ByteReader r(head + kGiveMagic.size(), kGiveFixed - kGiveMagic.size());
  std::string_view token = r.Bytes(j.token.size());
  std::copy(token.begin(), token.end(), j.token.begin());
  j.token_at = r.U64();
  const uint64_t keep_length = r.U64();
  bool ours = false;
  if (!HoldsTokenAt(pkg, j.token_at, j.token, &ours, err)) return false;
  if (!ours) {
    Keep k;
    if (!ParseKeepHead(std::span<const uint8_t>(head + kGiveFixed, kKeepHeadSpread), &k)) return true;
    // G1 cut short where the package's size reached the disk before its
    // token record's bytes: it is as installed once cut back, when it holds
    // the keep record the journal names.
    bool unlanded = false, holds = false;
    if (!UnlandedTokenRecordAt(pkg, j.token_at, j.token, &unlanded, err) ||
        (unlanded && !HoldsKeep(pkg, j.token_at, k, &holds, err))) {
      return false;
    }
    if (holds) {
      *what = Recovery::kClean;
      return !apply || (pkg.Truncate(j.token_at) && pkg.Sync()) || Failed(pkg, err);
    }
    // G3 was done, only G4 lost, when the package is the original the keep
    // record names (nothing is written either way).
    uint64_t pkg_size = 0;
    if (!pkg.Size(&pkg_size)) return Failed(pkg, err);
    if (pkg_size != k.orig_size) return true;
    bool given = false;
    if (!IsGivenBack(pkg, k, &given, err)) return false;
    if (given) *what = Recovery::kGivenBack;
    return true;
  }
  // Ours: the give-back began. It holds the package's keep record, which
  // lay below the token record.
  if (size > kMaxGiveJournal || keep_length > j.token_at || size - kGiveFixed > j.token_at + 16) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  GiveBackPlan plan;
  if (!journal.ReadAt(0, bytes.data(), bytes.size())) return Failed(journal, err);
  // Its keep claims no more than the package as installed (the token
  // record's place, past it and the original) held.
  if (!Decode(bytes, &j, &plan.keep) ||
      !ClaimsHold(plan.keep, j.token_at, plan.keep.tail_length / kCentralFixed)) {
    return true;
  }
  // What it writes must be whole to finish it: the original in place, its
  // dead marks put back where G2 has not yet, or its origin record, past
  // its end.
  bool whole = false;
  if (!ReadOriginal(pkg, plan.keep, &plan.image, &whole, err)) return false;
  if (!whole) {
    *err = IoErrorCode();
    return false;
  }
  *what = Recovery::kGivenBack;
  return !apply || WriteOriginal(pkg, plan, err);
}

}  // namespace zipcore
