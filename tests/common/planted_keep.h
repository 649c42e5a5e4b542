// Rewriting the keep record an install left in a classic package (and an
// origin record beside it), every check sum and hash valid: what a pack
// that ships a package of its own can make them claim. For the tests and
// tests/tools/plantclaim.
#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "directory.h"
#include "file.h"
#include "give_back.h"
#include "hash.h"
#include "keep.h"
#include "zip_format.h"

namespace planted {

// What the records are made to say: `records` changes the keep's fields and
// the origin record's bytes (read as the package holds them: none for an
// original in place); the origin record's place, length and hash then
// follow it (none when it is empty), and `placed` may change them after
// that.
struct Claim {
  std::function<void(zipcore::Keep&, zipcore::ByteBuffer& origin)> records;
  std::function<void(zipcore::Keep&)> placed;
};

// A whole original of n zeros, as a rewrite keeps one: the keep's size and
// identity, and its origin record as a rewrite writes it.
inline void ClaimZeros(zipcore::Keep& keep, zipcore::ByteBuffer& origin, uint64_t n) {
  const uint64_t orig_cd = 0;
  static const std::vector<uint8_t> zeros(size_t{256} << 10, 0);
  std::vector<std::span<const uint8_t>> image;
  for (uint64_t at = 0; at < n; at += zeros.size()) {
    image.push_back(std::span<const uint8_t>(zeros).first(static_cast<size_t>(std::min<uint64_t>(zeros.size(), n - at))));
  }
  keep.orig_cd = orig_cd;
  keep.orig_size = orig_cd + n;
  keep.identity = zipcore::OriginalIdentity(keep.orig_size, keep.orig_cd, image);
  keep.dead_end = 0;
  origin = zipcore::EncodeOrigin(keep.orig_size, keep.orig_cd, image);
}

// An original in place whose directory is the package's own bytes from
// orig_cd to orig_size (package: its bytes), none of them marked dead.
inline void ClaimInPlace(zipcore::Keep& keep, zipcore::ByteBuffer& origin, const std::string& package, uint64_t orig_cd,
                         uint64_t orig_size) {
  keep.orig_cd = orig_cd;
  keep.orig_size = orig_size;
  keep.dead_end = orig_cd;
  const std::span<const uint8_t> image[] = {
      {reinterpret_cast<const uint8_t*>(package.data()) + orig_cd, static_cast<size_t>(orig_size - orig_cd)}};
  keep.identity = zipcore::OriginalIdentity(orig_size, orig_cd, image);
  origin = {};
}

// The package's bytes before its keep record (before its origin record,
// when it has one) stay; the origin record and the keep record the claim
// makes follow them, then the directory, moved there. Its records map is
// left unknown, so that an install over it reads the original back. False when the package holds no keep record of
// ours, or is a zip64 one.
inline bool Replant(const std::string& path, const Claim& claim) {
  zipcore::File f;
  zipcore::Directory dir;
  zipcore::Keep keep;
  uint64_t keep_at = 0;
  bool kept = false;
  int err = 0;
  if (!f.Open(path, zipcore::File::Mode::kRead) || zipcore::ReadDirectory(f, &dir) != zipcore::ReadError::kNone ||
      !zipcore::KeepOf(f, dir, &keep, &keep_at, &kept, &err) || !kept || dir.zip64) {
    return false;
  }
  std::vector<uint8_t> front(static_cast<size_t>(zipcore::InPlace(keep) ? keep_at : keep.origin_at));
  zipcore::ByteBuffer origin;
  origin.resize(static_cast<size_t>(keep.origin_length));
  if (!f.ReadAt(0, front.data(), front.size()) || !f.ReadAt(keep.origin_at, origin.data(), origin.size())) return false;
  f.Close();
  if (claim.records) claim.records(keep, origin);
  keep.origin_at = origin.empty() ? 0 : front.size();
  keep.origin_length = origin.size();
  keep.origin_hash = origin.empty() ? 0 : zipcore::Hash64(origin);
  keep.records = zipcore::RecordsMap{};
  if (claim.placed) claim.placed(keep);

  const uint64_t cd_start = front.size() + origin.size() + zipcore::KeepLength(keep);
  std::vector<uint8_t> tail(dir.raw.begin(), dir.raw.begin() + static_cast<std::ptrdiff_t>(dir.end.cd_size));
  zipcore::ByteWriter w(&tail);
  zipcore::WriteEndRecord(w, zipcore::EndRecordAfter(dir, dir.entries.size(), dir.end.cd_size, cd_start,
                                                     dir.end.comment));
  keep.tail_length = tail.size();
  keep.tail_hash = zipcore::Hash64(tail);
  const std::vector<uint8_t> record = zipcore::EncodeKeep(keep);

  zipcore::File out;
  return out.Open(path, zipcore::File::Mode::kReadWrite) && out.Truncate(0) &&
         out.WriteAt(0, front.data(), front.size()) && out.WriteAt(front.size(), origin.data(), origin.size()) &&
         out.WriteAt(front.size() + origin.size(), record.data(), record.size()) &&
         out.WriteAt(cd_start, tail.data(), tail.size()) && out.Close();
}

}  // namespace planted
