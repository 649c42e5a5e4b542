#include "journal.h"

// XXH3 from its header alone: nothing to link or load.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

#include "directory.h"
#include "give_back.h"
#include "os.h"
#include "own_text.h"
#include "zip_format.h"

namespace zipcore {
namespace {

// The journal's form: its magic, its XXH3-64 check sums (the head's sums
// up an image of a directory, where CRC-32 would cost more than the rest
// of an add's work on it), the head's fixed part, and frames that hold the
// hash of their add's bytes (S2). A file of any other magic is no journal
// of ours.
struct Form {
  char magic[8];
  size_t check;       // the bytes of a check sum
  size_t head_fixed;  // the bytes of the head's fixed part
};
constexpr size_t kMagicSize = 8;
// The journal head's fixed part: magic, token, old size, old directory
// start, data start, image start, image length, omitted bytes, where the
// old directory's dead structures end, the package's file id (volume,
// index).
constexpr size_t kHeadFixed = kMagicSize + kAddTokenSize + 7 * 8 + 2 * 8;
constexpr Form kWritten = {{'D', 'Z', 'J', 'R', 'N', 'L', '9', '\n'}, 8, kHeadFixed};
// A frame's length field, before its check sum.
constexpr size_t kFrameLength = 4;
constexpr uint64_t kMaxFrame = uint64_t{1} << 31;

uint64_t Check(const Form&, const uint8_t* data, size_t n) { return XXH3_64bits(data, n); }

void PutCheck(ByteWriter& w, const Form&, uint64_t check) { w.U64(check); }

// Whether bytes [0, n) are followed by their check sum.
bool Checked(const Form& form, const uint8_t* bytes, size_t n) {
  ByteReader r(bytes + n, form.check);
  return Check(form, bytes, n) == r.U64();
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


void PutFrame(std::vector<uint8_t>& out, size_t from) {
  // The length field (written as 0 at `from`) and the check sum over both.
  const uint32_t length = static_cast<uint32_t>(out.size() - from - 4);
  for (int i = 0; i < 4; ++i) out[from + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  ByteWriter w(&out);
  PutCheck(w, kWritten, Check(kWritten, out.data() + from, out.size() - from));
}

void U64s(ByteWriter& w, const std::vector<uint64_t>& v) {
  w.U64(v.size());
  for (uint64_t x : v) w.U64(x);
}

bool ReadU64s(ByteReader& in, std::vector<uint64_t>* v) {
  const uint64_t n = in.U64();
  if (n > in.remaining() / 8) return false;
  v->resize(static_cast<size_t>(n));
  for (uint64_t& x : *v) x = in.U64();
  return true;
}

void Blob(ByteWriter& w, const std::vector<uint8_t>& b) {
  w.U64(b.size());
  w.Bytes(b.data(), b.size());
}

bool ReadBlob(ByteReader& in, std::vector<uint8_t>* b) {
  const uint64_t n = in.U64();
  if (n > in.remaining()) return false;
  std::string_view bytes = in.Bytes(static_cast<size_t>(n));
  b->assign(bytes.begin(), bytes.end());
  return true;
}

// A frame of the form written, holding data_hash for the add's bytes.
std::vector<uint8_t> EncodeFrame(const LineRecord& line, uint64_t data_hash) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.U32(0);
  w.U64(line.data_end);
  w.U64(data_hash);
  U64s(w, line.removed);
  U64s(w, line.slots);
  w.U64(line.records.size());
  for (const std::vector<uint8_t>& r : line.records) Blob(w, r);
  U64s(w, line.marks);
  w.U64(line.front);
  w.U64(line.moved);
  w.U64(line.head_at);
  Blob(w, line.head_bytes);
  Blob(w, line.head_old);
  PutFrame(out, 0);
  return out;
}

// The hash a frame holds of the bytes its add wrote, from `from` (the
// session's data end before it) to line.data_end: XXH3-64, with the first
// four bytes of each local header the add wrote taken as a live one's
// signature, since the close may mark it dead (the only bytes of the
// session's data that anything writes over). *whole false when those bytes
// are not there (the package is shorter, a header's signature is neither
// live nor marked): a power cut lost them.
bool LineDataHash(File& pkg, uint64_t from, const LineRecord& line, bool zip64, uint64_t* hash, bool* whole,
                  int* err) {
  static constexpr uint8_t kLive[4] = {'P', 'K', 3, 4};
  *whole = false;
  auto lost = [&] { return pkg.error() == 0 || Failed(pkg, err); };  // a short read: not there
  if (line.data_end < from) return true;
  std::vector<uint64_t> headers;
  for (const std::vector<uint8_t>& rec : line.records) {
    CentralEntry e;
    if (!DecodeCentralRecord(rec.data(), rec.size(), zip64, &e)) return true;
    if (e.local_offset >= from && e.local_offset < line.data_end) headers.push_back(e.local_offset);
  }
  std::sort(headers.begin(), headers.end());
  for (uint64_t at : headers) {
    uint8_t sig[4];
    if (line.data_end - at < sizeof sig) return true;
    if (!pkg.ReadAt(at, sig, sizeof sig)) return lost();
    if (!LocalHeaderAt(sig, true)) return true;
  }
  XXH3_state_t sum;
  XXH3_64bits_reset(&sum);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(line.data_end - from, uint64_t{1} << 20)));
  size_t next = 0;  // the first header that may reach into the piece
  for (uint64_t at = from; at < line.data_end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), line.data_end - at));
    if (!pkg.ReadAt(at, buf.data(), n)) return lost();
    for (size_t h = next; h < headers.size() && headers[h] < at + n; ++h) {
      for (uint64_t k = 0; k < sizeof kLive; ++k) {
        if (headers[h] + k >= at && headers[h] + k < at + n) buf[static_cast<size_t>(headers[h] + k - at)] = kLive[k];
      }
    }
    while (next < headers.size() && headers[next] + sizeof kLive <= at + n) ++next;
    XXH3_64bits_update(&sum, buf.data(), n);
    at += n;
  }
  *hash = XXH3_64bits_digest(&sum);
  *whole = true;
  return true;
}

// Hands run(at, n) the runs of dir's central records in order, each as its
// place in Directory::raw (one run where records follow each other there).
// False as soon as run is.
template <typename Run>
bool RecordRuns(const Directory& dir, Run run) {
  size_t run_from = 0, run_length = 0;
  for (const CentralEntry& e : dir.entries) {
    if (run_length > 0 && run_from + run_length == e.raw_offset) {
      run_length += e.raw_length;
      continue;
    }
    if (run_length > 0 && !run(run_from, run_length)) return false;
    run_from = e.raw_offset;
    run_length = e.raw_length;
  }
  return run_length == 0 || run(run_from, run_length);
}

// The length of dir's records when they lie back to back from
// Directory::raw's front, in order; UINT64_MAX when they do not.
uint64_t RecordsAtFront(const Directory& dir) {
  uint64_t at = 0;
  for (const CentralEntry& e : dir.entries) {
    if (e.raw_offset != at) return UINT64_MAX;
    at += e.raw_length;
  }
  return at;
}

// The most bytes a keep record's map may take.
constexpr uint64_t kMaxMapBytes = uint64_t{64} << 20;

// Makes a known RecordsMap piece by piece, a piece that continues the last
// one joined to it.
struct MapMaker {
  RecordsMap map{.known = true, .pieces = {}, .out = {}};
  // When set, the bytes written out are listed here as the spans they are
  // (in bytes that outlive the map) instead of copied into map.out.
  std::vector<std::span<const uint8_t>>* spans = nullptr;
  uint64_t spans_length = 0;
  void Copy(uint64_t from, uint64_t n) {
    RecordsMap::Piece* last = map.pieces.empty() ? nullptr : &map.pieces.back();
    if (last != nullptr && last->from != RecordsMap::kOut && last->from + last->length == from) {
      last->length += n;
    } else {
      map.pieces.push_back({from, n});
    }
  }
  void Out(const uint8_t* bytes, uint64_t n) {
    if (!map.pieces.empty() && map.pieces.back().from == RecordsMap::kOut) {
      map.pieces.back().length += n;
    } else {
      map.pieces.push_back({RecordsMap::kOut, n});
    }
    if (spans == nullptr) {
      map.out.insert(map.out.end(), bytes, bytes + n);
    } else if (!spans->empty() && spans->back().data() + spans->back().size() == bytes) {
      spans->back() = std::span<const uint8_t>(spans->back().data(), spans->back().size() + n);
      spans_length += n;
    } else {
      spans->emplace_back(bytes, static_cast<size_t>(n));
      spans_length += n;
    }
  }
};

// The map of the records a close writes (keep.h: RecordsMap): where they
// are the old directory's, through the map of those the session began with;
// the records its adds wrote, written out: not copied, but listed in *out
// as the spans of Directory::raw they are (*out_length bytes in all).
// Unknown where that one is.
RecordsMap MapRecords(const Directory& dir, const Session& s, std::vector<std::span<const uint8_t>>* out,
                      uint64_t* out_length) {
  out->clear();
  *out_length = 0;
  const RecordsMap& old = s.keep.records;
  if (!old.known || old.Length() != s.old_records) return {};
  MapMaker m;
  m.spans = out;
  const uint8_t* raw = dir.raw.data();
  // The old map's piece that holds the old records' byte piece_at on (the
  // old records a close keeps come in their order).
  size_t piece = 0;
  uint64_t piece_at = 0;
  RecordRuns(dir, [&](uint64_t at, uint64_t n) {
    const uint64_t end = at + n;
    if (at < piece_at) {
      piece = 0;
      piece_at = 0;
    }
    for (; at < std::min(end, s.old_records);) {
      while (at >= piece_at + old.pieces[piece].length) piece_at += old.pieces[piece++].length;
      const RecordsMap::Piece& p = old.pieces[piece];
      const uint64_t k = std::min(std::min(end, s.old_records), piece_at + p.length) - at;
      if (p.from == RecordsMap::kOut) {
        m.Out(raw + at, k);
      } else {
        m.Copy(p.from + (at - piece_at), k);
      }
      at += k;
    }
    if (at < end) m.Out(raw + at, end - at);
    return true;
  });
  *out_length = m.spans_length;
  return std::move(m.map);
}

// Hands put(bytes, n) the pieces of dir's directory and end records, for a
// directory at cd_offset: the records in runs as they lie in Directory::raw
// (one piece where records follow each other), then the end records. False
// as soon as put is.
template <typename Put>
bool DirectoryPieces(const Directory& dir, uint64_t cd_offset, Put put) {
  const uint8_t* raw = dir.raw.data();
  uint64_t cd_size = 0;
  const bool all = RecordRuns(dir, [&](size_t at, size_t n) {
    cd_size += n;
    return put(raw + at, n);
  });
  if (!all) return false;
  std::vector<uint8_t> end;
  ByteWriter w(&end);
  WriteEndRecord(w, EndRecordAfter(dir, dir.entries.size(), cd_size, cd_offset, dir.end.comment));
  return put(end.data(), end.size());
}

// Writes the package's first bytes of a moved record (S2) and the dead marks
// (S3).
// A first session's close also marks the old directory's structures dead
// where they lie (keep.h, K1), a piece at a time: read, marked, written
// back.
bool WriteMarks(File& pkg, const Session& s) {
  for (uint64_t at : s.marks) {
    const std::string_view mark = DeadMark(at == s.front);
    if (!pkg.WriteAt(at, mark.data(), mark.size())) return false;
  }
  if (!s.new_origin) return true;
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  const uint64_t run = s.keep.dead_end - s.orig_cd;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(run, kPiece)));
  for (uint64_t at = 0; at < run;) {
    const size_t n = static_cast<size_t>(std::min(kPiece, run - at));
    const std::span<uint8_t> bytes(piece.data(), n);
    if (!pkg.ReadAt(s.orig_cd + at, bytes.data(), n)) return false;
    MarkRun(bytes, at, s.dead_places, true);
    if (!pkg.WriteAt(s.orig_cd + at, bytes.data(), n)) return false;
    at += n;
  }
  return true;
}

// The journal head's fixed part.
std::vector<uint8_t> HeadFixed(const JournalHead& h, uint64_t image_length) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.Bytes(std::string_view(kWritten.magic, kMagicSize));
  w.Bytes(h.token.data(), h.token.size());
  w.U64(h.orig_size);
  w.U64(h.orig_cd);
  w.U64(h.data_start);
  w.U64(h.image_at);
  w.U64(image_length);
  w.U64(h.omitted);
  w.U64(h.dead_end);
  w.U64(h.package.volume);
  w.U64(h.package.index);
  return out;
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

// The fixed head at b (kHeadFixed bytes); *form: the journal's form, as its
// magic tells.
bool DecodeFixedHead(const uint8_t* b, JournalHead* h, uint64_t* image_length, const Form** form) {
  ByteReader in(b, kHeadFixed);
  *form = nullptr;
  if (in.Bytes(kMagicSize) != std::string_view(kWritten.magic, kMagicSize)) return false;
  *form = &kWritten;
  std::string_view token = in.Bytes(kAddTokenSize);
  std::copy(token.begin(), token.end(), h->token.begin());
  h->orig_size = in.U64();
  h->orig_cd = in.U64();
  h->data_start = in.U64();
  h->image_at = in.U64();
  *image_length = in.U64();
  h->omitted = in.U64();
  h->dead_end = in.U64();
  h->package.volume = in.U64();
  h->package.index = in.U64();
  if (!in.ok() || h->orig_cd > h->orig_size) return false;
  // A first session: its data past the token record, no image, the old
  // directory in place up to where its dead structures end.
  if (FirstSession(*h)) {
    return h->image_at == h->orig_size && *image_length == 0 && h->omitted == 0 && h->dead_end >= h->orig_cd &&
           h->dead_end <= h->orig_size;
  }
  // Bytes are omitted only after a keep record the image holds.
  return h->image_at <= h->data_start && h->data_start <= h->orig_cd && *image_length == h->orig_size - h->image_at &&
         h->omitted <= h->orig_size - h->orig_cd && (h->omitted == 0 || h->data_start < h->orig_cd) &&
         h->dead_end == 0;
}

// A session that found no keep of ours starts one for the package as it
// is, whose bytes from its directory's start on are `image` (parts, in
// order): its identity, and the places of the structures its close marks
// dead (keep.h, K1); the old records are the original's, as they lie.
void NewOrigin(std::span<const std::span<const uint8_t>> image, Session& s) {
  s.new_origin = true;
  s.keep = Keep{};
  s.keep.orig_size = s.orig_size;
  s.keep.orig_cd = s.orig_cd;
  s.keep.records.known = s.old_records != UINT64_MAX;
  if (s.keep.records.known && s.old_records > 0) s.keep.records.pieces.push_back({0, s.old_records});
  s.keep.identity = OriginalIdentity(s.orig_size, s.orig_cd, image);
  // The central records in the first part; the end records may reach into
  // the next, so the walk goes on over a copy of the few bytes left.
  s.dead_places.clear();
  const auto place = [&s](uint64_t at) { s.dead_places.push_back(at); };
  uint64_t run = image.empty() ? 0 : CentralRun(image[0], place, false);
  std::vector<uint8_t> rest;
  if (!image.empty()) rest.assign(image[0].begin() + static_cast<std::ptrdiff_t>(run), image[0].end());
  for (size_t i = 1; i < image.size(); ++i) rest.insert(rest.end(), image[i].begin(), image[i].end());
  run += EndRun(rest, [&](uint64_t at) { place(run + at); }, false);
  s.keep.dead_end = s.orig_cd + run;
}

// The map of the old records where the keep the session began with has
// none (a rewrite wrote it, or the map was too large): made by reading the
// original back. Each old record that is, byte for byte, the
// original's record of the entry at the same place is taken from it, the
// others are written out. Left unknown when the origin record does not
// read back.
bool MapFromOrigin(File& pkg, const Directory& dir, Session& s, int* err) {
  const Keep& k = s.keep;
  if (s.old_records == UINT64_MAX || !ClaimsHold(k, s.orig_size, dir.entries.size())) return true;
  ByteBuffer image;
  bool whole = false;
  if (!ReadOriginal(pkg, k, &image, &whole, err)) return false;
  if (!whole) return true;
  // The original's records from the image's front: where each lies, by the
  // place of its entry.
  std::unordered_map<uint64_t, std::pair<size_t, size_t>> original;
  for (size_t at = 0; image.size() - at >= kCentralFixed;) {
    if (ByteReader(image.data() + at, 4).U32() != kCentralSig) break;
    const uint64_t n = RecordLength(kCentralSig, image.data() + at);
    CentralEntry e;
    if (n > image.size() - at || !DecodeCentralRecord(image.data() + at, static_cast<size_t>(n), false, &e)) break;
    original.emplace(e.local_offset, std::make_pair(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
  }
  MapMaker m;
  for (const CentralEntry& e : dir.entries) {
    const uint8_t* bytes = dir.raw.data() + e.raw_offset;
    const auto it = original.find(e.local_offset);
    if (it != original.end() && it->second.second == e.raw_length &&
        std::memcmp(image.data() + it->second.first, bytes, e.raw_length) == 0) {
      m.Copy(it->second.first, e.raw_length);
    } else {
      m.Out(bytes, e.raw_length);
    }
  }
  s.keep.records = std::move(m.map);
  return true;
}

// The map of the old records the session begins with: its keep record's,
// where that makes exactly those records (*stored); for a keep of ours
// with none, one made from the origin record (MapFromOrigin). And the most
// the close's map can come to.
bool TakeRecordsMap(File& pkg, const Directory& dir, Session& s, bool* stored, int* err) {
  RecordsMap& m = s.keep.records;
  if (m.known && m.Length() != s.old_records) m = RecordsMap{};
  *stored = m.known;
  if (!s.new_origin && !m.known && !MapFromOrigin(pkg, dir, s, err)) return false;
  s.map_pieces = s.keep.records.pieces.size() + 1;
  s.map_out = s.keep.records.out.size();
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

// Hands put(bytes, n) what the close writes from the session's data end on
// (K1): the keep record, then the directory and end records.
template <typename Put>
bool ClosingPieces(const Directory& dir, const Session& s, Put put) {
  uint64_t at = s.data_end;
  auto emit = [&](const uint8_t* p, size_t n) {
    at += n;
    return put(p, n);
  };
  Keep k = ClosingKeep(s);
  std::vector<std::span<const uint8_t>> out;  // the map's records written out, as the directory holds them
  uint64_t out_length = 0;
  k.records = MapRecords(dir, s, &out, &out_length);
  // A map that would take more than kMaxMapBytes is left out (the next
  // session's journal then holds the records): the keep record stays well
  // within what is read back as one (keep.h).
  const RecordsMap& m = k.records;
  if (m.known && m.pieces.size() * 16 + out_length > kMaxMapBytes) {
    k.records = RecordsMap{};
    out.clear();
    out_length = 0;
  }
  const uint64_t cd_offset = at + KeepLengthOf(KeptOf(k), m.known, m.pieces.size(), out_length);
  Hasher tail;
  k.tail_length = 0;
  DirectoryPieces(dir, cd_offset, [&](const uint8_t* p, size_t n) {
    tail.Feed(std::span<const uint8_t>(p, n));
    k.tail_length += n;
    return true;
  });
  k.tail_hash = tail.Value64();
  // Straight to the package, its map's records from the directory's bytes.
  return WriteKeep(k, out, emit) && DirectoryPieces(dir, cd_offset, emit);
}

// A frame of the journal's form: its length field, its body, its check sum
// over both.
bool DecodeFrame(const Form& form, const uint8_t* bytes, size_t size, LineRecord* line) {
  const size_t extra = kFrameLength + form.check;
  if (size < extra || size - extra > kMaxFrame) return false;
  ByteReader len(bytes, kFrameLength);
  if (len.U32() != size - extra || !Checked(form, bytes, size - form.check)) return false;
  ByteReader in(bytes + kFrameLength, size - extra);
  line->data_end = in.U64();
  line->data_hash = in.U64();
  if (!ReadU64s(in, &line->removed) || !ReadU64s(in, &line->slots)) return false;
  const uint64_t n = in.U64();
  if (n != line->slots.size() || n > in.remaining() / 8) return false;
  line->records.resize(static_cast<size_t>(n));
  for (std::vector<uint8_t>& r : line->records) {
    if (!ReadBlob(in, &r)) return false;
  }
  if (!ReadU64s(in, &line->marks)) return false;
  line->front = in.U64();
  line->moved = in.U64();
  line->head_at = in.U64();
  if (!ReadBlob(in, &line->head_bytes) || !ReadBlob(in, &line->head_old)) return false;
  return in.ok() && in.remaining() == 0 && line->head_bytes.size() <= kMaxHead &&
         line->head_old.size() == line->head_bytes.size() &&
         std::is_sorted(line->removed.begin(), line->removed.end());
}

// A session as its journal tells it, rolled forward: the directory after
// every whole frame, the marks, and the moved records' bytes to write.
struct Replay {
  JournalHead head;
  Directory dir;
  Session session;
  std::vector<LineRecord> heads;  // frames that moved a record, in order
  uint64_t head_size = 0;         // the journal's head: its bytes before the first frame
};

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

bool ReplayJournal(File& journal, uint64_t size, File& pkg, Replay* r, bool* damaged, int* err) {
  *damaged = true;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!journal.ReadAt(0, bytes.data(), bytes.size())) return Failed(journal, err);
  uint64_t image_length = 0;
  const Form* form = nullptr;
  if (bytes.size() < kHeadFixed || !DecodeFixedHead(bytes.data(), &r->head, &image_length, &form)) return true;
  const size_t fixed = form->head_fixed;
  const uint64_t stored = image_length - r->head.omitted;
  if (stored > bytes.size() - fixed) return true;
  const uint64_t head_size = fixed + stored + form->check;
  if (head_size > bytes.size() || !Checked(*form, bytes.data(), static_cast<size_t>(fixed + stored))) {
    return true;
  }
  const std::span<const uint8_t> image(bytes.data() + fixed, static_cast<size_t>(stored));
  r->head_size = head_size;
  // Frames up to the first that is not whole (the add a crash cut short).
  std::vector<LineRecord> lines;
  uint64_t journal_size = head_size;
  const size_t frame_extra = kFrameLength + form->check;
  for (uint64_t at = head_size; at + frame_extra <= bytes.size();) {
    const uint32_t length = ByteReader(bytes.data() + at, 4).U32();
    if (length > bytes.size() - at - frame_extra) break;
    LineRecord line;
    if (!DecodeFrame(*form, bytes.data() + at, length + frame_extra, &line)) break;
    lines.push_back(std::move(line));
    at += length + frame_extra;
    journal_size = at;
  }
  if (FirstSession(r->head)) {
    // The old directory as the package holds it, its dead marks put back
    // (the close may have written some).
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
  } else if (r->head.omitted == 0) {
    r->head.image.assign(image.begin(), image.end());
  } else {
    bool whole = false;
    if (!RebuildImage(pkg, r->head, image, &r->head.image, &whole, err)) return false;
    if (!whole) return true;
  }
  if ((!FirstSession(r->head) &&
       ReadDirectoryImage(r->head.image.data(), r->head.image.size(), r->head.image_at, &r->dir) != ReadError::kNone) ||
      r->dir.cd_start != r->head.orig_cd) {
    return true;
  }
  Session& s = r->session;
  s.open = true;
  s.token = r->head.token;
  s.orig_size = r->head.orig_size;
  s.orig_cd = r->head.orig_cd;
  s.data_start = s.data_end = r->head.data_start;
  s.image_at = r->head.image_at;
  s.image_head = std::move(r->head.image);
  s.journal_size = journal_size;
  // The keep the session began with: the record its data starts over, or a
  // new one for the package as the image has it.
  if (!KeepOfImage(r->dir, s) || (FirstSession(r->head) && s.keep.dead_end != r->head.dead_end)) return true;
  bool mapped = false;
  if (!TakeRecordsMap(pkg, r->dir, s, &mapped, err)) return false;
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

// The closing bytes (ClosingPieces).
ByteBuffer ClosingBytes(const Directory& dir, const Session& s) {
  ByteBuffer out;
  ClosingPieces(dir, s, [&out](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  });
  return out;
}

// S3's first step, in a session with adds done: the package is flushed,
// then the journal, so that every frame in the journal reads back whole
// with the bytes of its add before the close marks records dead or writes
// past the data (over the token record, too, where the data ends below the
// old size).
bool Durable(const PackagePlace& package, File& pkg, const Session& s, int* err) {
  if (s.lines == 0) return true;
  if (!pkg.Sync()) return Failed(pkg, err);
  File f;
  if (!f.OpenIn(package.folder, UndoPathFor(package.leaf), File::Mode::kReadWrite) || !f.Sync()) return Failed(f, err);
  return true;
}

// S3, from a session: with no add done, the image written back and the
// package cut to its old size; otherwise the closing bytes, the cut and the
// marks. Flushes.
bool Close(File& pkg, const Directory& dir, const Session& s, int* err) {
  if (s.lines == 0) {
    // (A first session wrote nothing below the old size: it is cut there.)
    const std::span<const uint8_t> middle = s.middle_in_dir ? OldDirectoryOf(dir) : std::span<const uint8_t>();
    const std::span<const uint8_t> head = s.new_origin ? std::span<const uint8_t>() : std::span(s.image_head);
    if (!pkg.WriteAt(s.image_at, head.data(), head.size()) ||
        !pkg.WriteAt(s.orig_cd, middle.data(), middle.size()) ||
        !pkg.WriteAt(s.orig_cd + middle.size(), s.image_tail.data(), s.image_tail.size()) ||
        !pkg.Truncate(s.orig_size) || !pkg.Sync()) {
      return Failed(pkg, err);
    }
    return true;
  }
  // Straight from the directory's records: no copy of them is made.
  uint64_t at = s.data_end;
  auto put = [&](const uint8_t* p, size_t n) {
    const bool ok = pkg.WriteAt(at, p, n);
    at += n;
    return ok;
  };
  if (!ClosingPieces(dir, s, put) || !pkg.Truncate(at) || !WriteMarks(pkg, s) || !pkg.Sync()) {
    return Failed(pkg, err);
  }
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

// S1 cut short between the token record's write and the package's flush,
// where the file system let the package's size reach the disk before the
// record's bytes: the package is longer by at most the record, read as
// zeros or part of it, and the journal cannot prove itself by the token.
// It proves itself by the package's file instead (its id, which a pack
// cannot know in advance: a journal of form 8 holds it), and only then is
// read: its image must be the package's bytes. The package is cut back to
// its old size (apply) and is as before the session (*cut).
bool CutUnlandedToken(File& journal, uint64_t size, File& pkg, bool apply, bool* cut, int* err) {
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
  if (!UnlandedTokenRecordAt(pkg, h.orig_size, h.token, &unlanded, err)) return false;
  const uint64_t stored = image_length - h.omitted;
  // (A first session's journal holds no image: nothing below the old size
  // is written before the token record is flushed.)
  const uint64_t before_omitted = FirstSession(h) ? 0 : h.orig_cd - h.image_at;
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
  // The adds kept here may be in the page cache only (a kill): made durable
  // before the close writes over any of their records.
  if (!Durable(package, pkg, r.session, err)) return false;
  for (const LineRecord& line : r.heads) {
    if (!pkg.WriteAt(line.head_at, line.head_bytes.data(), line.head_bytes.size())) return Failed(pkg, err);
  }
  return Close(pkg, r.dir, r.session, err);
}

bool Settle(const PackagePlace& package, File& pkg, bool apply, Recovery* what, int* err,
            Directory* foreseen = nullptr) {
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
    if (!CutUnlandedToken(journal, size, pkg, apply, &cut, err)) return false;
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

bool NeedsRecovery(const PackagePlace& package) {
  return Exists(package, UndoPathFor(package.leaf)) || Exists(package, TempPathFor(package.leaf));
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


std::vector<uint8_t> Encode(const LineRecord& line) { return EncodeFrame(line, line.data_hash); }

bool Decode(const uint8_t* bytes, size_t size, LineRecord* line) { return DecodeFrame(kWritten, bytes, size, line); }

std::vector<uint8_t> Encode(const JournalHead& head) {
  std::vector<uint8_t> out = HeadFixed(head, head.image.size() + head.omitted);
  ByteWriter w(&out);
  w.Bytes(head.image.data(), head.image.size());
  PutCheck(w, kWritten, Check(kWritten, out.data(), out.size()));
  return out;
}

bool Decode(const std::vector<uint8_t>& bytes, JournalHead* head) {
  uint64_t image_length = 0;
  const Form* form = nullptr;
  if (bytes.size() < kHeadFixed || !DecodeFixedHead(bytes.data(), head, &image_length, &form)) return false;
  const size_t fixed = form->head_fixed;
  const uint64_t stored = image_length - head->omitted;
  if (stored > bytes.size() - fixed || bytes.size() - fixed - stored != form->check ||
      !Checked(*form, bytes.data(), bytes.size() - form->check)) {
    return false;
  }
  head->image.assign(bytes.begin() + static_cast<std::ptrdiff_t>(fixed),
                     bytes.end() - static_cast<std::ptrdiff_t>(form->check));
  return true;
}

bool Stamp(File& pkg, PackageState* state) {
  PathInfo info;
  if (!StatFile(pkg, &info)) return false;
  state->id = info.id;
  state->size = info.size;
  state->mtime = info.mtime;
  state->mtime_ns = info.mtime_ns;
  state->valid = true;
  return true;
}

bool StillAsStamped(File& pkg, const PackagePlace& package, const PackageState& state) {
  PathInfo info;
  if (!state.valid || !StatFile(pkg, &info) || info.id != state.id || info.size != state.size ||
      info.mtime != state.mtime || info.mtime_ns != state.mtime_ns) {
    return false;
  }
  if (state.foreseen) return true;
  const std::string journal = UndoPathFor(package.leaf);
  if (state.session.open) {
    PathInfo j;
    return StatIn(package.folder, journal, false, &j) && j.kind == EntryKind::kFile &&
           j.size == state.session.journal_size;
  }
  if (NeedsRecovery(package)) return false;
  // The end record where it was read, with the same values.
  const Directory& dir = state.dir;
  uint8_t end[kEndFixed];
  if (!pkg.ReadAt(dir.end_offset, end, sizeof end)) return false;
  ByteReader r(end, sizeof end);
  return r.U32() == kEndSig && r.U16() == static_cast<uint16_t>(dir.end.disk) &&
         r.U16() == static_cast<uint16_t>(dir.end.cd_disk) && (r.Skip(4), true) &&
         (dir.zip64 || (r.U32() == dir.end.cd_size && r.U32() == dir.end.cd_offset));
}

bool ApplyLine(Directory& dir, const LineRecord& line) {
  const size_t n = dir.entries.size();
  for (uint64_t i : line.removed) {
    if (i >= n) return false;
  }
  if (!std::is_sorted(line.removed.begin(), line.removed.end()) ||
      std::adjacent_find(line.removed.begin(), line.removed.end()) != line.removed.end() ||
      line.slots.size() != line.records.size()) {
    return false;
  }
  std::vector<CentralEntry> added(line.records.size());
  for (size_t i = 0; i < added.size(); ++i) {
    const std::vector<uint8_t>& rec = line.records[i];
    if (dir.raw.size() + rec.size() > UINT32_MAX || !DecodeCentralRecord(rec.data(), rec.size(), dir.zip64, &added[i])) {
      return false;
    }
    added[i].raw_offset = static_cast<uint32_t>(dir.raw.size());
    dir.raw.insert(dir.raw.end(), rec.begin(), rec.end());
  }
  // The kept entries lie in runs between the removed ones and the new
  // records' slots (a new record goes before the kept entry its slot
  // names, in slot order, stable among equal slots; past the last, last),
  // and each run moves whole to its place.
  std::vector<size_t> order(added.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return line.slots[a] < line.slots[b]; });
  struct Run {
    size_t from, to, at;  // old indexes [from, to) go to at
  };
  std::vector<Run> runs;
  std::vector<size_t> new_at(added.size());
  bool first_removed = false;
  size_t kept = 0, out = 0, next_new = 0;
  auto place_new = [&](uint64_t before) {
    for (; next_new < order.size() && line.slots[order[next_new]] <= before; ++next_new) new_at[order[next_new]] = out++;
  };
  for (size_t i = 0, next_removed = 0; i < n;) {
    place_new(kept);
    if (next_removed < line.removed.size() && line.removed[next_removed] == i) {
      first_removed = first_removed || dir.entries[i].local_offset == dir.first_local;
      ++next_removed;
      ++i;
      continue;
    }
    size_t to = next_removed < line.removed.size() ? static_cast<size_t>(line.removed[next_removed]) : n;
    if (next_new < order.size() && line.slots[order[next_new]] - kept < to - i) {
      to = i + static_cast<size_t>(line.slots[order[next_new]] - kept);
    }
    runs.push_back({i, to, out});
    out += to - i;
    kept += to - i;
    i = to;
  }
  place_new(UINT64_MAX);
  // Runs that move towards the front move first, front to back; then those
  // that move towards the back, back to front: none overwrites one that has
  // yet to move.
  LargeVector<CentralEntry>& entries = dir.entries;
  if (out > n) entries.resize(out);
  const auto it = [&](size_t i) { return entries.begin() + static_cast<std::ptrdiff_t>(i); };
  for (const Run& r : runs) {
    if (r.at <= r.from) std::copy(it(r.from), it(r.to), it(r.at));
  }
  for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
    if (r->at > r->from) std::copy_backward(it(r->from), it(r->to), it(r->at + (r->to - r->from)));
  }
  for (size_t i = 0; i < added.size(); ++i) {
    entries[new_at[i]] = added[i];
    dir.Cover(added[i]);
  }
  entries.resize(out);
  if (line.moved != UINT64_MAX) {
    if (line.moved >= dir.entries.size()) return false;
    CentralEntry& e = dir.entries[static_cast<size_t>(line.moved)];
    const size_t at = dir.raw.size();
    if (at + e.raw_length > UINT32_MAX) return false;
    dir.raw.insert(dir.raw.end(), dir.raw.begin() + e.raw_offset, dir.raw.begin() + e.raw_offset + e.raw_length);
    if (!SetCentralOffset(dir.raw.data() + at, e.raw_length, line.head_at)) return false;
    e.raw_offset = static_cast<uint32_t>(at);
    e.local_offset = line.head_at;
    dir.Cover(e);
  }
  if (first_removed) {
    dir.first_local = UINT64_MAX;
    for (const CentralEntry& e : dir.entries) dir.first_local = std::min(dir.first_local, e.local_offset);
  }
  dir.end.total_entries = dir.end.disk_entries = dir.entries.size();
  return true;
}

namespace {

constexpr uint8_t kLocalSignature[4] = {'P', 'K', 3, 4};

// The bytes of the original's signature a mark at `at` writes over (four
// at the front, two elsewhere; none from the original's directory on).
uint64_t MarkedLength(const Keep& k, uint64_t at, bool front) {
  return at >= k.orig_cd ? 0 : std::min<uint64_t>(DeadMark(front).size(), k.orig_cd - at);
}

KeptFigures operator+(KeptFigures a, KeptFigures b) { return {a.pieces + b.pieces, a.bytes + b.bytes}; }
KeptFigures operator-(KeptFigures a, KeptFigures b) { return {a.pieces - b.pieces, a.bytes - b.bytes}; }

// What a front mark at `at` keeps beyond a plain mark there.
KeptFigures FrontExtra(const Keep& k, uint64_t at) {
  return KeptGaps(k, at, MarkedLength(k, at, true)) - KeptGaps(k, at, MarkedLength(k, at, false));
}

// The close's kept figures once a line that moves no record is in, from
// those before it: each new mark's signature where the keep has none
// (marks never meet: each lies over a signature of its own), and the
// front's extra bytes moved to the new front.
KeptFigures MarksAdded(const Session& s, const LineRecord& line, KeptFigures f) {
  const uint64_t front = line.front != UINT64_MAX ? line.front : s.front;
  if (line.front != UINT64_MAX && s.front != UINT64_MAX) f = f - FrontExtra(s.keep, s.front);
  for (uint64_t at : line.marks) {
    ++bookkeeping_steps;
    f = f + KeptGaps(s.keep, at, MarkedLength(s.keep, at, at == front));
  }
  return f;
}

// The most pieces and out bytes the close's map gains by a line: a
// dropped record splits a piece in two; a new one is written out, and may
// split a piece where it goes; a moved one both.
void MapGrowth(const LineRecord& line, uint64_t* pieces, uint64_t* out) {
  *pieces += 2 * line.removed.size() + 2 * line.records.size() + (line.moved != UINT64_MAX ? 3 : 0);
  for (const std::vector<uint8_t>& r : line.records) *out += r.size();
  if (line.moved != UINT64_MAX) *out += kCentralFixed + 3 * uint64_t{0xFFFF};
}

}  // namespace

Keep ClosingKeep(const Session& s) {
  Keep k = s.keep;
  k.token = s.token;
  std::vector<KeptWrite> writes;
  writes.reserve(s.marks.size());
  for (uint64_t at : s.marks) {
    const uint64_t n = MarkedLength(k, at, at == s.front);
    if (n > 0) writes.push_back({at, std::span<const uint8_t>(kLocalSignature, static_cast<size_t>(n))});
  }
  KeepFirstAll(&k, writes);
  return k;
}

void AccumulateMarks(Session& s, const LineRecord& line) {
  if (line.moved == UINT64_MAX) {
    if (!s.closing_known) s.closing_kept = KeptOf(ClosingKeep(s));
    s.closing_kept = MarksAdded(s, line, s.closing_kept);
    // A front that is no mark of the line's leaves the figures to be made anew.
    s.closing_known = line.front == UINT64_MAX ||
                      std::find(line.marks.begin(), line.marks.end(), line.front) != line.marks.end();
  } else {
    // The moved record now covers these bytes: no earlier mark may land in them.
    const uint64_t end = line.head_at + line.head_bytes.size();
    std::erase_if(s.marks, [&](uint64_t at) { return at + 4 > line.head_at && at < end; });
    if (s.front >= line.head_at && s.front < end) s.front = UINT64_MAX;
    // The original's bytes it overwrote, for the keep record.
    if (line.head_at < s.keep.orig_cd) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(line.head_old.size(), s.keep.orig_cd - line.head_at));
      KeepFirst(&s.keep, line.head_at, std::span<const uint8_t>(line.head_old.data(), n));
    }
    s.closing_known = false;
  }
  s.marks.insert(s.marks.end(), line.marks.begin(), line.marks.end());
  if (line.front != UINT64_MAX) s.front = line.front;
  MapGrowth(line, &s.map_pieces, &s.map_out);
}

void WriteDirectoryOf(const Directory& dir, uint64_t cd_offset, ByteBuffer* out) {
  out->clear();
  size_t cd_bytes = 0;
  for (const CentralEntry& e : dir.entries) cd_bytes += e.raw_length;
  out->reserve(cd_bytes + kZip64EndFixed + kZip64LocatorLen + kEndFixed + dir.end.comment.size());
  DirectoryPieces(dir, cd_offset, [out](const uint8_t* p, size_t n) {
    out->insert(out->end(), p, p + n);
    return true;
  });
}

std::span<const uint8_t> OldDirectoryOf(const Directory& dir) {
  const uint64_t length = dir.end_offset - dir.cd_start;
  if (dir.raw.size() < length) return {};
  return {dir.raw.data(), static_cast<size_t>(length)};
}

uint64_t ClosingRecordsLength(const Session& s, const LineRecord* line) {
  uint64_t pieces = s.map_pieces, out = s.map_out;
  if (line != nullptr) MapGrowth(*line, &pieces, &out);
  KeptFigures kept;
  if (s.closing_known && (line == nullptr || line->moved == UINT64_MAX)) {
    kept = line != nullptr ? MarksAdded(s, *line, s.closing_kept) : s.closing_kept;
  } else {
    // The first add, or a moved record: made from the marks.
    Session t;
    t.keep.orig_cd = s.keep.orig_cd;
    t.keep.kept = s.keep.kept;
    t.marks = s.marks;
    t.front = s.front;
    if (line != nullptr) AccumulateMarks(t, *line);
    kept = KeptOf(ClosingKeep(t));
  }
  return KeepLengthOf(kept, s.keep.records.known, pieces, out);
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
    std::vector<uint8_t> tail(static_cast<size_t>(n.orig_size - tail_at));
    if (!pkg.ReadAt(tail_at, tail.data(), tail.size())) return Failed(pkg, err);
    const std::span<const uint8_t> image[] = {in_dir ? middle : std::span<const uint8_t>(), tail};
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
  const std::vector<uint8_t> token = TokenRecord(n.token);
  if (!pkg.WriteAt(n.orig_size, token.data(), token.size()) || !pkg.Sync()) {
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
  Directory d;
  if (!Settle(package, pkg, false, what, err, dir != nullptr ? &d : nullptr)) return false;
  const bool rolled = *what == Recovery::kRolledBack || *what == Recovery::kCompleted || *what == Recovery::kFinished;
  // (A give-back foreseen leaves the package's original, whose directory
  // is read once it is there.)
  if (dir != nullptr && rolled) {
    // As the close leaves it: the directory right after the data.
    *dir = std::move(d);
  }
  if (foreseen != nullptr) *foreseen = dir != nullptr && rolled;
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
