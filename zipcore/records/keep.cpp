#include "keep.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "file_failure.h"
#include "hash.h"
#include "os.h"
#include "raw_deflate.h"
#include "zip_format.h"

namespace zipcore {
namespace {

constexpr std::string_view kKeepMagic = "tarnkeep";
constexpr std::string_view kOriginMagic = "tarnorig";
constexpr uint32_t kFormat = 3;
// The keep record's footer: kKeepMagic and the spread body's length in 16
// lowercase hexadecimal digits. No signature can be read into it (K2).
constexpr size_t kFooter = 24;
// Beyond any keep record an install writes: a footer claiming more is no
// keep (and costs no allocation).
constexpr uint64_t kMaxKeepSpread = uint64_t{256} << 20;
// The keep record's fixed fields before its kept bytes, and after them.
constexpr size_t kKeepFixed = 8 + 4 + 16 + 6 * 8 + 16 + 2 * 8 + 4;
constexpr size_t kKeepCheck = 8;

// K2: seven bits to a byte, the top bit always set. Seven bytes fill eight
// spread bytes exactly, so both directions go a 64-bit word at a time and
// only the last few bytes one by one.
size_t SpreadLength(size_t n) { return (n * 8 + 6) / 7; }

uint64_t LoadLittle(const uint8_t* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

void StoreLittle(uint8_t* p, uint64_t w, size_t n) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, n);
}

// Seven bytes (the low 56 bits) spread over eight.
uint64_t SpreadSeven(uint64_t v) {
  // 56 bits to two 28-bit halves, to four of 14, to eight of 7.
  v = (v & 0x000000000FFFFFFFu) | ((v & 0x00FFFFFFF0000000u) << 4);
  v = (v & 0x00003FFF00003FFFu) | ((v & 0x0FFFC0000FFFC000u) << 2);
  v = (v & 0x007F007F007F007Fu) | ((v & 0x3F803F803F803F80u) << 1);
  return v | 0x8080808080808080u;
}

template <typename Buffer>
void SpreadInto(std::span<const uint8_t> in, Buffer* out) {
  const size_t start = out->size();
  out->resize(start + SpreadLength(in.size()));
  uint8_t* o = out->data() + start;
  size_t i = 0;
  for (; i + 7 <= in.size(); i += 7, o += 8) {
    StoreLittle(o, SpreadSeven(LoadLittle(in.data() + i, 7)), 8);
  }
  uint32_t acc = 0;
  int bits = 0;
  for (; i < in.size(); ++i) {
    acc |= static_cast<uint32_t>(in[i]) << bits;
    bits += 8;
    while (bits >= 7) {
      *o++ = static_cast<uint8_t>(0x80 | (acc & 0x7F));
      acc >>= 7;
      bits -= 7;
    }
  }
  if (bits > 0) *o = static_cast<uint8_t>(0x80 | (acc & 0x7F));
}

// The bytes spread into `in`, into out (which holds exactly as many); false
// when `in` is no spread of anything.
bool GatherInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const size_t n = out.size();
  if (n != in.size() * 7 / 8 || SpreadLength(n) != in.size()) return false;
  uint8_t* o = out.data();
  size_t i = 0, k = 0;
  for (; i + 8 <= in.size(); i += 8, k += 7) {
    uint64_t v = LoadLittle(in.data() + i, 8);
    if ((v & 0x8080808080808080u) != 0x8080808080808080u) return false;
    // Eight 7-bit groups to four of 14, to two of 28, to 56 bits.
    v &= 0x7F7F7F7F7F7F7F7Fu;
    v = (v & 0x007F007F007F007Fu) | ((v & 0x7F007F007F007F00u) >> 1);
    v = (v & 0x00003FFF00003FFFu) | ((v & 0x3FFF00003FFF0000u) >> 2);
    v = (v & 0x000000000FFFFFFFu) | ((v & 0x0FFFFFFF00000000u) >> 4);
    StoreLittle(o + k, v, 7);
  }
  uint32_t acc = 0;
  int bits = 0;
  for (; i < in.size(); ++i) {
    const uint8_t b = in[i];
    if ((b & 0x80) == 0) return false;
    acc |= static_cast<uint32_t>(b & 0x7F) << bits;
    bits += 7;
    if (bits >= 8 && k < n) {
      o[k++] = static_cast<uint8_t>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  return k == n && acc == 0;
}

template <typename Buffer>
bool Gather(std::span<const uint8_t> in, Buffer* out) {
  out->resize(in.size() * 7 / 8);
  return GatherInto(in, std::span<uint8_t>(out->data(), out->size()));
}

bool HashHolds(std::span<const uint8_t> body) {
  if (body.size() < 8) return false;
  ByteReader r(body.data() + body.size() - 8, 8);
  return Hash64(body.first(body.size() - 8)) == r.U64();
}

// A known map: a flag, the piece count, the pieces, the out bytes' length
// and the bytes; an unknown one: the flag.
uint64_t MapLength(bool known, uint64_t pieces, uint64_t out) { return known ? 1 + 4 + pieces * 16 + 8 + out : 1; }

uint64_t KeptBodyLength(KeptFigures kept, uint64_t map_length) {
  return kKeepFixed + kKeepCheck + map_length + 12 * kept.pieces + kept.bytes;
}

uint64_t KeptBodyLength(const Keep& keep, uint64_t map_length) { return KeptBodyLength(KeptOf(keep), map_length); }

uint64_t KeptBodyLength(const Keep& keep) {
  const RecordsMap& m = keep.records;
  return KeptBodyLength(keep, MapLength(m.known, m.pieces.size(), m.out.size()));
}

// A map's pieces within the original's image (image_length bytes) and
// its out bytes all used.
bool MapHolds(const RecordsMap& m, uint64_t image_length) {
  uint64_t out = 0;
  for (const RecordsMap::Piece& p : m.pieces) {
    if (p.length == 0) return false;
    if (p.from == RecordsMap::kOut) {
      if (p.length > m.out.size() - out) return false;
      out += p.length;
    } else if (p.from > image_length || p.length > image_length - p.from) {
      return false;
    }
  }
  return out == m.out.size();
}

bool ParseMap(ByteReader& r, uint64_t image_length, RecordsMap* m) {
  const uint8_t known = r.U8();
  if (known > 1) return false;
  m->known = known == 1;
  if (!m->known) return r.ok();
  const uint32_t count = r.U32();
  if (!r.ok() || count > r.remaining() / 16) return false;
  m->pieces.resize(count);
  for (RecordsMap::Piece& p : m->pieces) {
    p.from = r.U64();
    p.length = r.U64();
  }
  const uint64_t n = r.U64();
  if (!r.ok() || n > r.remaining()) return false;
  const std::string_view b = r.Bytes(static_cast<size_t>(n));
  m->out.assign(b.begin(), b.end());
  return r.ok() && MapHolds(*m, image_length);
}

// The fields before the kept bytes; false when they are not a keep
// record's.
bool ParseFixed(ByteReader& r, Keep* keep) {
  if (r.Bytes(kKeepMagic.size()) != kKeepMagic || r.U32() != kFormat) return false;
  std::string_view token = r.Bytes(keep->token.size());
  std::copy(token.begin(), token.end(), keep->token.begin());
  keep->orig_size = r.U64();
  keep->orig_cd = r.U64();
  keep->dead_end = r.U64();
  keep->origin_at = r.U64();
  keep->origin_length = r.U64();
  keep->origin_hash = r.U64();
  std::string_view id = r.Bytes(keep->identity.size());
  std::copy(id.begin(), id.end(), keep->identity.begin());
  keep->tail_length = r.U64();
  keep->tail_hash = r.U64();
  return r.ok();
}

bool ParseKeep(const std::vector<uint8_t>& body, Keep* keep) {
  if (!HashHolds(body) || body.size() < kKeepFixed + kKeepCheck) return false;
  ByteReader r(body.data(), body.size() - kKeepCheck);
  if (!ParseFixed(r, keep)) return false;
  const uint32_t count = r.U32();
  if (!r.ok() || count > r.remaining() / 12) return false;
  keep->kept.resize(count);
  for (KeptBytes& k : keep->kept) {
    k.at = r.U64();
    const uint32_t n = r.U32();
    std::string_view b = r.Bytes(n);
    if (!r.ok()) return false;
    k.bytes.assign(b.begin(), b.end());
  }
  // A map is known only where the original's directory lies inside it.
  keep->records = RecordsMap{};
  const uint64_t image_length = keep->orig_cd <= keep->orig_size ? keep->orig_size - keep->orig_cd : 0;
  if (!ParseMap(r, image_length, &keep->records) || (keep->records.known && keep->orig_cd > keep->orig_size)) {
    return false;
  }
  return r.ok() && r.remaining() == 0;
}

// K3 d: the places a keep record names agree with each other and with
// where it lies: the original in place before it (its dead structures
// within its directory), or its origin record past the original's end and
// before it; its kept bytes below the original directory.
bool PlacesAgree(const Keep& keep, uint64_t keep_at) {
  if (keep.orig_cd > keep.orig_size) return false;
  if (InPlace(keep)) {
    if (keep.orig_size > keep_at || keep.dead_end < keep.orig_cd || keep.dead_end > keep.orig_size) return false;
  } else if (keep.orig_cd != 0 || keep.dead_end != 0 || keep.origin_length > keep_at || keep.origin_at > keep_at - keep.origin_length ||
             keep.origin_at < keep.orig_size) {
    return false;
  }
  uint64_t after = 0;
  for (const KeptBytes& k : keep.kept) {
    if (k.bytes.empty() || k.at < after || k.at > keep.orig_cd || k.bytes.size() > keep.orig_cd - k.at) return false;
    after = k.at + k.bytes.size();
  }
  return true;
}

// K3 b: no live entry's local record reaches past `at` (the entry that
// starts last before `end` ends at or before it).
bool NoEntryReaches(File& pkg, const Directory& dir, uint64_t at, uint64_t end, bool* clear, int* err) {
  *clear = true;
  const CentralEntry* last = nullptr;
  for (const CentralEntry& e : dir.entries) {
    if (e.local_offset < end && (last == nullptr || e.local_offset > last->local_offset)) last = &e;
  }
  if (last == nullptr) return true;
  uint8_t fixed[kLocalFixed];
  if (last->local_offset > at || end - last->local_offset < kLocalFixed) {
    *clear = false;
    return true;
  }
  if (!pkg.ReadAt(last->local_offset, fixed, sizeof fixed)) return Failed(pkg, err);
  const LocalHeader h = ReadLocalHeader(fixed);
  const uint64_t data_end = last->local_offset + h.extra_at() + h.extra_length + last->compressed_size;
  *clear = LocalHeaderAt(fixed, false) && data_end <= at;
  return true;
}

}  // namespace

namespace {

// The first kept range that ends past `at`.
std::vector<KeptBytes>::const_iterator FirstEndingAfter(const std::vector<KeptBytes>& kept, uint64_t at) {
  return std::lower_bound(kept.begin(), kept.end(), at,
                          [](const KeptBytes& k, uint64_t p) { return k.at + k.bytes.size() <= p; });
}

// Hands gap(from, to) each part of [at, end) that no range of kept covers,
// in order.
template <typename Gap>
void ForEachGap(const std::vector<KeptBytes>& kept, std::vector<KeptBytes>::const_iterator it, uint64_t at,
                uint64_t end, Gap gap) {
  for (uint64_t pos = at; pos < end; ++it) {
    ++bookkeeping_steps;
    const uint64_t next = it == kept.end() ? end : std::min(end, it->at);
    if (pos < next) gap(pos, next);
    if (it == kept.end()) break;
    pos = std::max(pos, it->at + it->bytes.size());
  }
}

}  // namespace

void KeepFirst(Keep* keep, uint64_t at, std::span<const uint8_t> bytes) {
  std::array<KeptWrite, 1> one = {{{at, bytes}}};
  KeepFirstAll(keep, one);
}

void KeepFirstAll(Keep* keep, std::span<KeptWrite> writes) {
  std::sort(writes.begin(), writes.end(), [](const KeptWrite& a, const KeptWrite& b) {
    ++bookkeeping_steps;
    return a.at < b.at;
  });
  std::vector<KeptBytes>& kept = keep->kept;
  // The parts of each write no kept range covers, in order; then merged
  // into the kept ranges in one pass.
  std::vector<KeptBytes> add;
  auto it = kept.cbegin();
  for (const KeptWrite& w : writes) {
    while (it != kept.cend() && it->at + it->bytes.size() <= w.at) {
      ++bookkeeping_steps;
      ++it;
    }
    ForEachGap(kept, it, w.at, w.at + w.bytes.size(), [&](uint64_t from, uint64_t to) {
      const auto first = w.bytes.begin() + static_cast<std::ptrdiff_t>(from - w.at);
      add.push_back({from, std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(to - from))});
    });
  }
  if (add.empty()) return;
  bookkeeping_steps += kept.size() + add.size();
  const size_t before = kept.size();
  kept.insert(kept.end(), std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
  std::inplace_merge(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(before), kept.end(),
                     [](const KeptBytes& a, const KeptBytes& b) { return a.at < b.at; });
}

KeptFigures KeptGaps(const Keep& keep, uint64_t at, uint64_t n) {
  KeptFigures f;
  ForEachGap(keep.kept, FirstEndingAfter(keep.kept, at), at, at + n, [&f](uint64_t from, uint64_t to) {
    ++f.pieces;
    f.bytes += to - from;
  });
  return f;
}

KeptFigures KeptOf(const Keep& keep) {
  KeptFigures f;
  f.pieces = keep.kept.size();
  for (const KeptBytes& k : keep.kept) f.bytes += k.bytes.size();
  bookkeeping_steps += keep.kept.size();
  return f;
}

Hash128Value OriginalIdentity(uint64_t orig_size, uint64_t orig_cd, std::span<const std::span<const uint8_t>> image) {
  Hasher h(true);
  std::vector<uint8_t> head;
  ByteWriter w(&head);
  w.U64(orig_size);
  w.U64(orig_cd);
  h.Feed(head);
  for (std::span<const uint8_t> part : image) h.Feed(part);
  return h.Value128();
}

namespace {

// Whether the four bytes at p are a signature "PK" c d, live or (marked)
// marked dead.
bool RunSignature(const uint8_t* p, uint8_t c, uint8_t d, bool marked) {
  const bool live = p[0] == 'P' && p[1] == 'K';
  const bool dead = p[0] == static_cast<uint8_t>(kDeadMark[0]) && p[1] == static_cast<uint8_t>(kDeadMark[1]);
  return (live || (marked && dead)) && p[2] == c && p[3] == d;
}

}  // namespace

namespace {

// Walks structures over bytes, each taken where the one before ends.
class RunWalk {
 public:
  RunWalk(std::span<const uint8_t> bytes, const RunPlace& at, bool marked)
      : b_(bytes.data()), n_(bytes.size()), at_(at), marked_(marked) {}
  // The structure "PK" c d of at least `fixed` bytes, `length` in all, at
  // the walk's place, when it is there whole.
  template <typename Length>
  bool Take(uint8_t c, uint8_t d, uint64_t fixed, Length length) {
    if (n_ - p_ < fixed || !RunSignature(b_ + p_, c, d, marked_)) return false;
    const uint64_t whole = length();
    if (whole < fixed || whole > n_ - p_) return false;
    if (at_) at_(p_);
    p_ += whole;
    return true;
  }
  uint64_t U16(uint64_t i) const { return static_cast<uint64_t>(b_[p_ + i] | b_[p_ + i + 1] << 8); }
  uint64_t U64(uint64_t i) const { return LoadLittle(b_ + p_ + i, 8); }
  uint64_t place() const { return p_; }

 private:
  const uint8_t* b_;
  uint64_t n_;
  const RunPlace& at_;
  bool marked_;
  uint64_t p_ = 0;
};

}  // namespace

uint64_t CentralRun(std::span<const uint8_t> bytes, const RunPlace& at, bool marked) {
  RunWalk w(bytes, at, marked);
  while (w.Take(1, 2, kCentralFixed, [&] { return kCentralFixed + w.U16(28) + w.U16(30) + w.U16(32); })) {
  }
  return w.place();
}

uint64_t EndRun(std::span<const uint8_t> bytes, const RunPlace& at, bool marked) {
  RunWalk w(bytes, at, marked);
  w.Take(5, 5, 6, [&] { return 6 + w.U16(4); });
  w.Take(6, 6, kZip64EndFixed, [&] {
    const uint64_t size = w.U64(4);
    return size > bytes.size() ? uint64_t{0} : 12 + size;
  });
  w.Take(6, 7, kZip64LocatorLen, [] { return uint64_t{kZip64LocatorLen}; });
  w.Take(5, 6, kEndFixed, [&] { return kEndFixed + w.U16(20); });
  return w.place();
}

uint64_t DirectoryRun(std::span<const uint8_t> bytes, uint64_t most, const RunPlace& at, bool marked) {
  bytes = bytes.first(static_cast<size_t>(std::min<uint64_t>(bytes.size(), most)));
  const uint64_t central = CentralRun(bytes, at, marked);
  return central + EndRun(
                       bytes.subspan(static_cast<size_t>(central)),
                       [&](uint64_t p) {
                         if (at) at(central + p);
                       },
                       marked);
}

void MarkRun(std::span<uint8_t> bytes, uint64_t from, std::span<const uint64_t> places, bool dead) {
  const uint8_t mark[2] = {dead ? static_cast<uint8_t>(kDeadMark[0]) : uint8_t{'P'},
                           dead ? static_cast<uint8_t>(kDeadMark[1]) : uint8_t{'K'}};
  const uint64_t to = from + bytes.size();
  auto it = std::lower_bound(places.begin(), places.end(), from > 0 ? from - 1 : 0);
  for (; it != places.end() && *it < to; ++it) {
    for (uint64_t k = 0; k < 2; ++k) {
      if (*it + k >= from && *it + k < to) bytes[static_cast<size_t>(*it + k - from)] = mark[k];
    }
  }
}

bool ReadOriginal(File& pkg, const Keep& keep, ByteBuffer* image, bool* whole, int* err) {
  *whole = false;
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  if (!InPlace(keep)) {
    if (keep.origin_at > size || keep.origin_length > size - keep.origin_at) return true;
    ByteBuffer record;
    record.resize(static_cast<size_t>(keep.origin_length));
    if (!pkg.ReadAt(keep.origin_at, record.data(), record.size())) return Failed(pkg, err);
    *whole = DecodeOrigin(record, keep, image);
    return true;
  }
  if (keep.orig_cd > keep.orig_size || keep.orig_size > size || keep.dead_end < keep.orig_cd ||
      keep.dead_end > keep.orig_size) {
    return true;
  }
  image->resize(static_cast<size_t>(keep.orig_size - keep.orig_cd));
  if (!pkg.ReadAt(keep.orig_cd, image->data(), image->size())) return Failed(pkg, err);
  // The dead marks put back where the run lies, up to where it ends.
  std::vector<uint64_t> places;
  const std::span<uint8_t> bytes(image->data(), image->size());
  const uint64_t run = DirectoryRun(bytes, keep.dead_end - keep.orig_cd, [&](uint64_t at) { places.push_back(at); });
  if (run != keep.dead_end - keep.orig_cd) return true;
  MarkRun(bytes, 0, places, false);
  const std::span<const uint8_t> parts[] = {bytes};
  *whole = OriginalIdentity(keep.orig_size, keep.orig_cd, parts) == keep.identity;
  return true;
}

// The origin record's body: its magic and form, the original's size, its
// directory's start and the image's length, then the image in chunks of
// kOriginChunk bytes (the last one shorter), each its length and its bytes
// deflated by itself, and a check sum of all before it. The chunks fall
// where they fall in the image, not where its parts do: the same original
// gives the same record however a session holds it. Chunks are deflated and
// inflated on every core the process may use (a 200,000-entry directory is
// some 60 of them).
constexpr uint32_t kOriginFormat = 2;
constexpr size_t kOriginHead = 8 + 4 + 3 * 8 + 4;
constexpr size_t kChunkHead = 2 * 8;
constexpr size_t kOriginChunk = size_t{256} << 10;
constexpr size_t kMostThreads = 4;

// Runs job(i) for every i below n, on this thread and on as many others as
// the process has cores for (none where a thread cannot be had). job must
// not throw.
template <typename Job>
void ForEachChunk(size_t n, const Job& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < n; i = next++) job(i);
  };
  std::vector<std::thread> helpers;
  const size_t threads = std::min({n, size_t{AvailableProcessors()}, kMostThreads});
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

namespace {

// A chunk of the image, and where its deflated bytes go in the record's
// body.
struct ChunkToPack {
  std::span<const uint8_t> bytes;
  size_t room_at = 0;  // where its deflated bytes may go, DeflateBound of it long
  size_t packed = 0;
};

// The image cut into chunks where they fall in it (one that spans parts
// joined into *joined), each given its room in the body after the head;
// *room: the body's length, each chunk at its bound.
std::vector<ChunkToPack> CutIntoChunks(std::span<const std::span<const uint8_t>> image,
                                       std::vector<ByteBuffer>* joined, size_t* room) {
  size_t total = 0;
  for (std::span<const uint8_t> part : image) total += part.size();
  const size_t chunks = (total + kOriginChunk - 1) / kOriginChunk;
  std::vector<ChunkToPack> list(chunks);
  *room = kOriginHead;
  size_t part = 0, in_part = 0;  // where the next chunk starts
  for (ChunkToPack& chunk : list) {
    const size_t length = std::min(kOriginChunk, total - static_cast<size_t>(&chunk - list.data()) * kOriginChunk);
    while (in_part == image[part].size()) {
      ++part;
      in_part = 0;
    }
    if (image[part].size() - in_part >= length) {
      chunk.bytes = image[part].subspan(in_part, length);
      in_part += length;
    } else {
      ByteBuffer& join = joined->emplace_back();
      join.resize(length);
      for (size_t at = 0; at < length;) {
        while (in_part == image[part].size()) {
          ++part;
          in_part = 0;
        }
        const size_t n = std::min(length - at, image[part].size() - in_part);
        std::memcpy(join.data() + at, image[part].data() + in_part, n);
        at += n;
        in_part += n;
      }
      chunk.bytes = std::span<const uint8_t>(join.data(), length);
    }
    chunk.room_at = *room + kChunkHead;
    *room += kChunkHead + DeflateBound(length);
  }
  return list;
}

// Deflates each chunk straight into its room in body, on every core the
// process may use. False when one could not be.
bool DeflateChunks(std::vector<ChunkToPack>& list, uint8_t* body) {
  std::atomic<bool> failed{false};
  ForEachChunk(list.size(), [&](size_t i) {
    ChunkToPack& c = list[i];
    try {
      c.packed = DeflateFastInto(c.bytes, std::span<uint8_t>(body + c.room_at, DeflateBound(c.bytes.size())));
    } catch (const std::bad_alloc&) {
      c.packed = 0;
    }
    if (c.packed == 0) failed = true;  // (the bound always holds it)
  });
  return !failed;
}

// The record's body made in place: its head, then each chunk's lengths and
// its deflated bytes, moved up behind the one before it, then the check
// sum of all before it. Returns its length.
size_t PackBody(uint64_t orig_size, uint64_t orig_cd, const std::vector<ChunkToPack>& list, uint8_t* body) {
  uint8_t* p = body;
  auto put = [&p](uint64_t v, size_t n) {
    StoreLittle(p, v, n);
    p += n;
  };
  std::memcpy(p, kOriginMagic.data(), kOriginMagic.size());
  p += kOriginMagic.size();
  put(kOriginFormat, 4);
  put(orig_size, 8);
  put(orig_cd, 8);
  put(orig_size - orig_cd, 8);
  put(list.size(), 4);
  for (const ChunkToPack& c : list) {
    put(c.bytes.size(), 8);
    put(c.packed, 8);
    std::memmove(p, body + c.room_at, c.packed);  // (never ahead of its room)
    p += c.packed;
  }
  const size_t length = static_cast<size_t>(p - body);
  put(Hash64(std::span<const uint8_t>(body, length)), 8);
  return length + 8;
}

}  // namespace

ByteBuffer EncodeOrigin(uint64_t orig_size, uint64_t orig_cd, std::span<const std::span<const uint8_t>> image) {
  // Deflated fast (a directory's names and fields shrink to a fraction): the
  // first install pays for it once. Each chunk straight into its room in the
  // body (which is only touched where written), then moved up behind the
  // one before it.
  std::vector<ByteBuffer> joined;  // chunks that span parts, joined
  size_t room = 0;
  std::vector<ChunkToPack> list = CutIntoChunks(image, &joined, &room);
  // From the heap, uninitialised: its pages come in only where a chunk is
  // written (its deflated bytes, a fraction of the bound). A large buffer's
  // pages are all put in at once and kept for the next buffer of its size
  // (AllocateLarge): the whole bound would stay in memory for the session.
  const std::unique_ptr<uint8_t[]> body = std::make_unique_for_overwrite<uint8_t[]>(room + 8);
  const bool deflated = DeflateChunks(list, body.get());
  uint8_t* p = body.get();
  if (!deflated || p == nullptr) throw std::bad_alloc();  // (p: the body holds the head at least)
  const size_t length = PackBody(orig_size, orig_cd, list, p);
  ByteBuffer out;
  SpreadInto(std::span<const uint8_t>(p, length), &out);
  return out;
}

namespace {

// The most deflate makes of n bytes, by either library: stored blocks cost
// five bytes to 64 KiB, a fast level's blocks a few more.
uint64_t MostPacked(uint64_t n) { return n + n / 16 + 64; }

// One chunk of an origin record: its deflated bytes, and where its bytes
// lie in the image.
struct OriginChunk {
  std::span<const uint8_t> packed;
  size_t at = 0;
  size_t length = 0;
};

// The chunks of an origin record whose fields agree with keep's, pointing
// into body (the record's bytes gathered): each exactly its share of the
// image (kOriginChunk bytes, the last one the rest) and no longer than
// deflate makes it. False for any other bytes. Nothing is allocated here
// that the record's own bytes do not bound.
bool OriginChunks(std::span<const uint8_t> record, const Keep& keep, ByteBuffer* body,
                  std::vector<OriginChunk>* chunks) {
  if (keep.orig_cd > keep.orig_size || Hash64(record) != keep.origin_hash || !Gather(record, body) ||
      !HashHolds(*body)) {
    return false;
  }
  const uint64_t image = keep.orig_size - keep.orig_cd;
  ByteReader r(body->data(), body->size() - 8);
  if (r.Bytes(kOriginMagic.size()) != kOriginMagic || r.U32() != kOriginFormat || r.U64() != keep.orig_size ||
      r.U64() != keep.orig_cd || r.U64() != image) {
    return false;
  }
  const uint32_t count = r.U32();
  if (!r.ok() || count != (image + kOriginChunk - 1) / kOriginChunk || count > r.remaining() / kChunkHead) {
    return false;
  }
  chunks->resize(count);
  uint64_t at = 0;
  for (OriginChunk& c : *chunks) {
    const uint64_t raw = r.U64();
    const uint64_t packed = r.U64();
    if (!r.ok() || raw != std::min<uint64_t>(kOriginChunk, image - at) || packed > MostPacked(raw) ||
        packed > r.remaining()) {
      return false;
    }
    const std::string_view bytes = r.Bytes(static_cast<size_t>(packed));
    c.packed = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    c.at = static_cast<size_t>(at);
    c.length = static_cast<size_t>(raw);
    at += raw;
  }
  return r.ok() && r.remaining() == 0;
}

// Inflates a chunk into out (its length): no more is ever produced.
bool InflateChunk(const OriginChunk& c, uint8_t* out) {
  try {
    return InflateExactly(c.packed, std::span<uint8_t>(out, c.length));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// How many chunks OriginReadsBack inflates at once.
constexpr size_t kWindowChunks = 16;

}  // namespace

bool DecodeOrigin(std::span<const uint8_t> record, const Keep& keep, ByteBuffer* image) {
  ByteBuffer body;
  std::vector<OriginChunk> chunks;
  if (!OriginChunks(record, keep, &body, &chunks)) return false;
  image->resize(static_cast<size_t>(keep.orig_size - keep.orig_cd));
  std::vector<uint8_t> whole(chunks.size(), 0);
  ForEachChunk(chunks.size(), [&](size_t i) { whole[i] = InflateChunk(chunks[i], image->data() + chunks[i].at); });
  return std::all_of(whole.begin(), whole.end(), [](uint8_t w) { return w != 0; });
}

bool OriginReadsBack(std::span<const uint8_t> record, const Keep& keep) {
  ByteBuffer body;
  std::vector<OriginChunk> chunks;
  if (!OriginChunks(record, keep, &body, &chunks)) return false;
  ByteBuffer window;
  window.resize(std::min(chunks.size(), kWindowChunks) * kOriginChunk);
  for (size_t first = 0; first < chunks.size(); first += kWindowChunks) {
    const size_t n = std::min(kWindowChunks, chunks.size() - first);
    std::array<uint8_t, kWindowChunks> whole{};
    ForEachChunk(n, [&](size_t i) { whole[i] = InflateChunk(chunks[first + i], window.data() + i * kOriginChunk); });
    if (!std::all_of(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n), [](uint8_t w) { return w != 0; })) {
      return false;
    }
  }
  return true;
}

namespace {

// An install never removes a name: each of the original's central records
// is still in the installed directory, as it was or as the record of the
// entry that replaced it, and the original had no more records than the
// installed directory has. So the original's directory and end records
// (orig_cd to orig_size) are at most the installed ones and
//   - per record, what a replaced original record carried that its
//     replacement does not: extra fields and a comment beyond ours. The
//     extra fields common writers put there (times, Unix owners, zip64
//     sizes, a Unicode name) come to a few dozen bytes, well below
//     kRecordSlack;
//   - once, kFixedSlack: an end record comment other than the installed
//     one's (up to 65,535 bytes), zip64 end records and a locator the
//     installed directory lacks, with extensible data, and the bytes after
//     the end record (fewer than kMaxEndSearch; the close writes them
//     before its records, not after the keep record).
constexpr uint64_t kRecordSlack = 256;
constexpr uint64_t kFixedSlack = uint64_t{256} << 10;

}  // namespace

uint64_t MostOriginalDirectory(uint64_t tail_length, uint64_t records) {
  return tail_length + records * kRecordSlack + kFixedSlack;
}

// And the original's size: a give-back writes only below it and cuts the
// package there. The installed package holds the original's bytes before
// its directory where they lay, and after them all the installs added: the
// entries, the origin and keep records, a directory with a record for each
// of the original's names; that is never shorter than the original's
// directory and end records, unless the records the installs replaced
// carried more extra fields and comments than the whole entries that
// replaced them. A package shorter than the original it claims would grow
// by the give-back: the claim is a lie.
bool ClaimsHold(const Keep& keep, uint64_t package_size, uint64_t records) {
  if (keep.orig_cd > keep.orig_size || keep.orig_size > package_size || keep.tail_length > package_size) return false;
  const uint64_t image = keep.orig_size - keep.orig_cd;
  records = std::min(records, keep.tail_length / kCentralFixed);
  // A whole original (kept by a rewrite) holds its entries too.
  const uint64_t most = std::max(MostOriginalDirectory(keep.tail_length, records),
                                 InPlace(keep) ? 0 : kMaxWholeOrigin);
  if (image > most) return false;
  const uint64_t chunks = (image + kOriginChunk - 1) / kOriginChunk;
  return keep.origin_length <=
         SpreadLength(static_cast<size_t>(kOriginHead + chunks * (kChunkHead + MostPacked(kOriginChunk)) + 8));
}

uint64_t RecordsMap::Length() const {
  uint64_t n = 0;
  for (const Piece& p : pieces) n += p.length;
  return n;
}

bool RebuildRecords(const RecordsMap& map, std::span<const uint8_t> image, std::vector<uint8_t>* out) {
  if (!map.known || !MapHolds(map, image.size())) return false;
  size_t taken = 0;
  for (const RecordsMap::Piece& p : map.pieces) {
    const size_t n = static_cast<size_t>(p.length);
    const uint8_t* from = p.from == RecordsMap::kOut ? map.out.data() + taken : image.data() + p.from;
    out->insert(out->end(), from, from + n);
    if (p.from == RecordsMap::kOut) taken += n;
  }
  return true;
}

uint64_t KeepLength(const Keep& keep) { return SpreadLength(static_cast<size_t>(KeptBodyLength(keep))) + kFooter; }

uint64_t KeepLengthAtMost(const Keep& keep, uint64_t pieces, uint64_t out) {
  return SpreadLength(static_cast<size_t>(KeptBodyLength(keep, MapLength(true, pieces, out)))) + kFooter;
}

uint64_t KeepLengthOf(KeptFigures kept, bool known, uint64_t pieces, uint64_t out) {
  return SpreadLength(static_cast<size_t>(KeptBodyLength(kept, MapLength(known, pieces, out)))) + kFooter;
}

namespace {

// The keep record as it is written, handed to put a piece at a time: the
// body's fields as they come, then its check sum, the whole spread seven
// bytes to eight (K2), then the footer. Neither the record nor its body is
// held whole (a map of a large session's records is megabytes): the body
// goes through a staging buffer into the hash and the spread, the spread
// through an output buffer to put.
class KeepWriter {
 public:
  explicit KeepWriter(const KeepPut& put) : put_(put) {
    stage_.resize(kStage);
    out_.resize(kOut);
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U32(uint32_t v) { Little(v, 4); }
  void U64(uint64_t v) { Little(v, 8); }
  void Bytes(const uint8_t* p, size_t n) {
    if (staged_ + n > kStage) Stage();
    if (n >= kStage) {
      Take(p, n);
      return;
    }
    if (n > 0) std::memcpy(stage_.data() + staged_, p, n);
    staged_ += n;
  }
  // The check sum, the last bytes' spread and the footer; false when a put was.
  bool Finish() {
    Stage();
    uint8_t sum[8];
    StoreLittle(sum, hash_.Value64(), 8);
    Spread(sum, sizeof sum);
    std::vector<uint8_t> tail;
    tail.reserve(8);  // the spread of fewer than seven bytes
    SpreadInto(std::span<const uint8_t>(carry_.data(), carried_), &tail);
    Emit(tail.data(), tail.size());
    spread_ += tail.size();
    const std::string footer = KeepFooter(spread_);
    Emit(reinterpret_cast<const uint8_t*>(footer.data()), footer.size());
    Flush();
    return ok_;
  }

 private:
  static constexpr size_t kStage = size_t{64} << 10;
  static constexpr size_t kOut = size_t{256} << 10;  // a multiple of 8

  void Little(uint64_t v, size_t n) {
    uint8_t b[8];
    StoreLittle(b, v, n);
    Bytes(b, n);
  }
  void Stage() {
    Take(stage_.data(), staged_);
    staged_ = 0;
  }
  void Take(const uint8_t* p, size_t n) {
    if (n == 0) return;
    hash_.Feed(std::span<const uint8_t>(p, n));
    Spread(p, n);
  }
  // Groups of seven to eight, the bytes short of a group carried over.
  void Spread(const uint8_t* p, size_t n) {
    while (n > 0) {
      if (carried_ == 0 && n >= 7) {
        const size_t groups = std::min(n / 7, (kOut - used_) / 8);
        uint8_t* o = out_.data() + used_;
        for (size_t g = 0; g < groups; ++g, p += 7, o += 8) StoreLittle(o, SpreadSeven(LoadLittle(p, 7)), 8);
        n -= groups * 7;
        used_ += groups * 8;
        spread_ += groups * 8;
        if (used_ == kOut) Flush();
        continue;
      }
      const size_t k = std::min(7 - carried_, n);
      std::memcpy(carry_.data() + carried_, p, k);
      carried_ += k;
      p += k;
      n -= k;
      if (carried_ == 7) {
        uint8_t group[8];
        StoreLittle(group, SpreadSeven(LoadLittle(carry_.data(), 7)), 8);
        carried_ = 0;
        Emit(group, sizeof group);
        spread_ += 8;
      }
    }
  }
  // Bytes already spread (or the footer), through the output buffer.
  void Emit(const uint8_t* p, size_t n) {
    while (n > 0) {
      const size_t k = std::min(n, kOut - used_);
      std::memcpy(out_.data() + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
      if (used_ == kOut) Flush();
    }
  }
  void Flush() {
    if (used_ > 0 && ok_) ok_ = put_(out_.data(), used_);
    used_ = 0;
  }

  const KeepPut& put_;
  Hasher hash_;
  std::vector<uint8_t> stage_;
  size_t staged_ = 0;
  std::array<uint8_t, 7> carry_{};
  size_t carried_ = 0;
  std::vector<uint8_t> out_;
  size_t used_ = 0;
  size_t spread_ = 0;  // the spread bytes put or buffered, the footer not counted
  bool ok_ = true;
};

// The keep record's body through w, the map's out bytes from `out` after
// its own (out_length bytes in all).
template <typename Writer>
void PutKeepBody(const Keep& keep, std::span<const std::span<const uint8_t>> out, uint64_t out_length, Writer& w) {
  w.Bytes(reinterpret_cast<const uint8_t*>(kKeepMagic.data()), kKeepMagic.size());
  w.U32(kFormat);
  w.Bytes(keep.token.data(), keep.token.size());
  w.U64(keep.orig_size);
  w.U64(keep.orig_cd);
  w.U64(keep.dead_end);
  w.U64(keep.origin_at);
  w.U64(keep.origin_length);
  w.U64(keep.origin_hash);
  w.Bytes(keep.identity.data(), keep.identity.size());
  w.U64(keep.tail_length);
  w.U64(keep.tail_hash);
  w.U32(static_cast<uint32_t>(keep.kept.size()));
  for (const KeptBytes& k : keep.kept) {
    w.U64(k.at);
    w.U32(static_cast<uint32_t>(k.bytes.size()));
    w.Bytes(k.bytes.data(), k.bytes.size());
  }
  const RecordsMap& m = keep.records;
  w.U8(m.known ? 1 : 0);
  if (m.known) {
    w.U32(static_cast<uint32_t>(m.pieces.size()));
    for (const RecordsMap::Piece& p : m.pieces) {
      w.U64(p.from);
      w.U64(p.length);
    }
    w.U64(out_length);
    w.Bytes(m.out.data(), m.out.size());
    for (std::span<const uint8_t> part : out) w.Bytes(part.data(), part.size());
  }
}

}  // namespace

bool WriteKeep(const Keep& keep, std::span<const std::span<const uint8_t>> out, const KeepPut& put) {
  uint64_t out_length = keep.records.out.size();
  for (std::span<const uint8_t> part : out) out_length += part.size();
  KeepWriter w(put);
  PutKeepBody(keep, out, out_length, w);
  return w.Finish();
}

std::vector<uint8_t> EncodeKeep(const Keep& keep) {
  std::vector<uint8_t> record;
  record.reserve(static_cast<size_t>(KeepLength(keep)));
  WriteKeep(keep, {}, [&record](const uint8_t* p, size_t n) {
    record.insert(record.end(), p, p + n);
    return true;
  });
  return record;
}

std::vector<uint8_t> EncodeKeep(Keep&& keep) {
  std::vector<uint8_t> record = EncodeKeep(static_cast<const Keep&>(keep));
  keep.kept = {};
  keep.records = RecordsMap{};
  return record;
}

std::string KeepFooter(size_t sealed_length) {
  char footer[kFooter + 1];
  std::snprintf(footer, sizeof footer, "%s%016llx", kKeepMagic.data(), static_cast<unsigned long long>(sealed_length));
  return std::string(footer, kFooter);
}

ByteBuffer SealBody(std::span<const uint8_t> body) {
  ByteBuffer sealed;
  sealed.resize(body.size() + 8);
  if (!body.empty()) std::memcpy(sealed.data(), body.data(), body.size());
  StoreLittle(sealed.data() + body.size(), Hash64(body), 8);
  ByteBuffer out;
  SpreadInto(std::span<const uint8_t>(sealed.data(), sealed.size()), &out);
  return out;
}

namespace {

// The spread body's length a footer gives; false for bytes that are no
// footer of ours.
bool FooterLength(const char* footer, uint64_t* length) {
  if (std::string_view(footer, kKeepMagic.size()) != kKeepMagic) return false;
  *length = 0;
  for (size_t i = kKeepMagic.size(); i < kFooter; ++i) {
    const char c = footer[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    *length = *length << 4 | static_cast<uint64_t>(digit);
  }
  return *length <= kMaxKeepSpread;
}

}  // namespace

bool ParseKeepEndingAt(std::span<const uint8_t> bytes, Keep* keep, uint64_t* length) {
  uint64_t spread = 0;
  if (bytes.size() < kFooter ||
      !FooterLength(reinterpret_cast<const char*>(bytes.data() + bytes.size() - kFooter), &spread) ||
      spread > bytes.size() - kFooter) {
    return false;
  }
  std::vector<uint8_t> body;
  *length = spread + kFooter;
  return Gather(bytes.subspan(static_cast<size_t>(bytes.size() - *length), static_cast<size_t>(spread)), &body) &&
         ParseKeep(body, keep);
}

bool ParseKeepHead(std::span<const uint8_t> head, Keep* keep) {
  static_assert(kKeepHeadSpread % 8 == 0 && kKeepHeadSpread / 8 * 7 >= kKeepFixed - 4);
  std::array<uint8_t, kKeepHeadSpread / 8 * 7> body;
  if (head.size() < kKeepHeadSpread || !GatherInto(head.first(kKeepHeadSpread), body)) return false;
  ByteReader r(body.data(), body.size());
  return ParseFixed(r, keep);
}

bool ReadKeepAt(File& pkg, uint64_t end, Keep* keep, uint64_t* at, bool* whole, int* err) {
  *whole = false;
  if (end < kFooter) return true;
  char footer[kFooter];
  if (!pkg.ReadAt(end - kFooter, footer, sizeof footer)) return Failed(pkg, err);
  uint64_t length = 0;
  if (!FooterLength(footer, &length) || length > end - kFooter) return true;
  *at = end - kFooter - length;
  std::vector<uint8_t> spread(static_cast<size_t>(length));
  if (!pkg.ReadAt(*at, spread.data(), spread.size())) return Failed(pkg, err);
  std::vector<uint8_t> body;
  *whole = Gather(spread, &body) && ParseKeep(body, keep);
  return true;
}

bool HashTail(File& pkg, uint64_t from, uint64_t* length, uint64_t* hash, int* err, std::span<const uint8_t> read) {
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  *length = size >= from ? size - from : 0;
  Hasher h;
  read = read.first(static_cast<size_t>(std::min<uint64_t>(read.size(), *length)));
  h.Feed(read);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(*length - read.size(), 1 << 20)));
  for (uint64_t at = from + read.size(); at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    if (!pkg.ReadAt(at, buf.data(), n)) return Failed(pkg, err);
    h.Feed(std::span<const uint8_t>(buf.data(), n));
    at += n;
  }
  *hash = h.Value64();
  return true;
}

bool FindKeep(File& pkg, const Directory& dir, KeepFound* found, Keep* keep, uint64_t* keep_at, int* err,
              std::span<const uint8_t> read) {
  *found = KeepFound::kNone;
  bool whole = false;
  Keep k;
  uint64_t at = 0;
  if (!ReadKeepAt(pkg, dir.cd_start, &k, &at, &whole, err)) return false;
  if (!whole) return true;
  bool clear = false;
  if (!NoEntryReaches(pkg, dir, at, dir.cd_start, &clear, err)) return false;
  if (!clear) return true;  // K3 b: inside an entry, so not ours
  // (e) before (d): a record that claims more than the package can hold is
  // nobody's, whatever its places say.
  if (k.origin_at > dir.file_size || k.origin_length > dir.file_size - k.origin_at ||
      !ClaimsHold(k, dir.file_size, dir.entries.size())) {
    *found = KeepFound::kOverclaims;
    return true;
  }
  if (!PlacesAgree(k, at)) {
    *found = KeepFound::kChanged;
    return true;
  }
  uint64_t length = 0, hash = 0;
  if (!HashTail(pkg, dir.cd_start, &length, &hash, err, read)) return false;
  *found = length == k.tail_length && hash == k.tail_hash ? KeepFound::kOurs : KeepFound::kChanged;
  if (*found == KeepFound::kOurs) {
    *keep = std::move(k);
    *keep_at = at;
  }
  return true;
}

}  // namespace zipcore
