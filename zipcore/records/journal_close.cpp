// What a session's close writes: the directory after each add, the keep
// record with the map of its records, the directory and end records, and
// the dead marks (S3); and the keep and map a session begins with.
#include "journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

#include "directory.h"
#include "file_failure.h"
#include "journal_internal.h"
#include "zip_format.h"

namespace zipcore {
namespace {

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
// where they lie (keep.h, K1), a piece at a time: copied from the bytes the
// session holds of them (dir's front and the end records it read; in a
// replayed session, its image) or else read, marked, written back.
bool WriteMarks(File& pkg, const Directory& dir, const Session& s) {
  for (uint64_t at : s.marks) {
    const std::string_view mark = DeadMark(at == s.front);
    if (!pkg.WriteAt(at, mark.data(), mark.size())) return false;
  }
  if (!s.new_origin) return true;
  constexpr uint64_t kPiece = uint64_t{1} << 20;
  const uint64_t run = s.keep.dead_end - s.orig_cd;
  std::array<std::span<const uint8_t>, 2> held = {std::span<const uint8_t>(s.image_head), {}};
  if (s.image_head.empty()) {
    held = {std::span<const uint8_t>(dir.raw.data(), std::min<size_t>(dir.raw.size(), s.dead_middle)), s.dead_tail};
  }
  const bool in_memory = held[0].size() + held[1].size() >= run;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(run, kPiece)));
  for (uint64_t at = 0; at < run;) {
    const size_t n = static_cast<size_t>(std::min(kPiece, run - at));
    const std::span<uint8_t> bytes(piece.data(), n);
    if (in_memory) {
      for (size_t done = 0; done < n;) {
        const uint64_t from = at + done;
        const std::span<const uint8_t> part = from < held[0].size() ? held[0].subspan(static_cast<size_t>(from))
                                                                    : held[1].subspan(static_cast<size_t>(from - held[0].size()));
        const size_t k = std::min(n - done, part.size());
        std::memcpy(bytes.data() + done, part.data(), k);
        done += k;
      }
    } else if (!pkg.ReadAt(s.orig_cd + at, bytes.data(), n)) {
      return false;
    }
    MarkRun(bytes, at, s.dead_places, true);
    if (!pkg.WriteAt(s.orig_cd + at, bytes.data(), n)) return false;
    at += n;
  }
  return true;
}

// The map of the old records where the keep the session began with has
// none (a rewrite wrote it, or the map was too large): made by reading the
// original back. Each old record that is, byte for byte, the
// original's record of the entry at the same place is taken from it, the
// others are written out. Left unknown when the original does not read
// back.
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

// Whether the line's indexes fit dir: the removed ones ascending, each
// once, within it; a slot for each new record.
bool IndexesFit(const Directory& dir, const LineRecord& line) {
  const size_t n = dir.entries.size();
  for (uint64_t i : line.removed) {
    if (i >= n) return false;
  }
  return std::is_sorted(line.removed.begin(), line.removed.end()) &&
         std::adjacent_find(line.removed.begin(), line.removed.end()) == line.removed.end() &&
         line.slots.size() == line.records.size();
}

// The line's new records as entries (*added), their bytes appended to
// Directory::raw. False when one cannot be taken.
bool TakeNewRecords(Directory& dir, const LineRecord& line, std::vector<CentralEntry>* added) {
  added->resize(line.records.size());
  for (size_t i = 0; i < added->size(); ++i) {
    const std::vector<uint8_t>& rec = line.records[i];
    CentralEntry& e = (*added)[i];
    if (dir.raw.size() + rec.size() > UINT32_MAX || !DecodeCentralRecord(rec.data(), rec.size(), dir.zip64, &e)) {
      return false;
    }
    e.raw_offset = static_cast<uint32_t>(dir.raw.size());
    dir.raw.insert(dir.raw.end(), rec.begin(), rec.end());
  }
  return true;
}

// Where the entries go after a line.
struct Placing {
  struct Run {
    size_t from, to, at;  // old indexes [from, to) go to at
  };
  std::vector<Run> runs;
  std::vector<size_t> new_at;  // for each new record, its index
  size_t out = 0;              // the entries after the line
  bool first_removed = false;  // the entry whose record comes first is dropped
};

// The kept entries lie in runs between the removed ones and the new
// records' slots (a new record goes before the kept entry its slot
// names, in slot order, stable among equal slots; past the last, last),
// and each run moves whole to its place.
Placing PlaceEntries(const Directory& dir, const LineRecord& line) {
  const size_t n = dir.entries.size();
  std::vector<size_t> order(line.records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return line.slots[a] < line.slots[b]; });
  std::vector<Placing::Run> runs;
  std::vector<size_t> new_at(line.records.size());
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
  return {std::move(runs), std::move(new_at), out, first_removed};
}

// The entries moved to their places, the new ones put in theirs. Runs that
// move towards the front move first, front to back; then those that move
// towards the back, back to front: none overwrites one that has yet to
// move.
void MoveEntries(Directory& dir, const Placing& p, const std::vector<CentralEntry>& added) {
  LargeVector<CentralEntry>& entries = dir.entries;
  if (p.out > entries.size()) entries.resize(p.out);
  const auto it = [&](size_t i) { return entries.begin() + static_cast<std::ptrdiff_t>(i); };
  for (const Placing::Run& r : p.runs) {
    if (r.at <= r.from) std::copy(it(r.from), it(r.to), it(r.at));
  }
  for (auto r = p.runs.rbegin(); r != p.runs.rend(); ++r) {
    if (r->at > r->from) std::copy_backward(it(r->from), it(r->to), it(r->at + (r->to - r->from)));
  }
  for (size_t i = 0; i < added.size(); ++i) {
    entries[p.new_at[i]] = added[i];
    dir.Cover(added[i]);
  }
  entries.resize(p.out);
}

// The record the line moved to the front, if any: its central record
// copied with its new place. False when it cannot be.
bool MoveToFront(Directory& dir, const LineRecord& line) {
  if (line.moved == UINT64_MAX) return true;
  if (line.moved >= dir.entries.size()) return false;
  CentralEntry& e = dir.entries[static_cast<size_t>(line.moved)];
  const size_t at = dir.raw.size();
  if (at + e.raw_length > UINT32_MAX) return false;
  dir.raw.insert(dir.raw.end(), dir.raw.begin() + e.raw_offset, dir.raw.begin() + e.raw_offset + e.raw_length);
  if (!SetCentralOffset(dir.raw.data() + at, e.raw_length, line.head_at)) return false;
  e.raw_offset = static_cast<uint32_t>(at);
  e.local_offset = line.head_at;
  dir.Cover(e);
  return true;
}

}  // namespace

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

// The map of the old records the session begins with: its keep record's,
// where that makes exactly those records (*stored); for a keep of ours
// with none, one made from the original (MapFromOrigin). And the most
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
  if (!ClosingPieces(dir, s, put) || !pkg.Truncate(at) || !WriteMarks(pkg, dir, s) || !pkg.Sync()) {
    return Failed(pkg, err);
  }
  return true;
}

bool ApplyLine(Directory& dir, const LineRecord& line) {
  std::vector<CentralEntry> added;
  if (!IndexesFit(dir, line) || !TakeNewRecords(dir, line, &added)) return false;
  const Placing placing = PlaceEntries(dir, line);
  MoveEntries(dir, placing, added);
  if (!MoveToFront(dir, line)) return false;
  if (placing.first_removed) {
    dir.first_local = UINT64_MAX;
    for (const CentralEntry& e : dir.entries) dir.first_local = std::min(dir.first_local, e.local_offset);
  }
  dir.end.total_entries = dir.end.disk_entries = dir.entries.size();
  return true;
}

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

}  // namespace zipcore
