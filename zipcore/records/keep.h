// What installs keep so that a package can be given back, byte for byte, as
// it was before the first install that changed it (the original).
//
// The first session writes its data past the original's end (after its
// token record, journal.h P1), so the original's directory and end records
// stay where they were, marked dead, and the package grows by them once.
// Below the original's size an install writes in three kinds of places
// only: the signatures of the original's directory structures (the
// central records, the zip64 end record and locator, the end record: each
// "PK" made kDeadMark, so that a reader of a stream, which stops at the
// first central record it meets, reads on to the entries after them), the
// signatures of replaced local records (marked dead), and a record moved to
// the front. So the original is its first orig_size bytes with those places
// put back. A keep record, inside the package's added bytes, keeps what
// that takes: written by every close right before the directory, it holds
// the original's size, directory start and identity, where its dead
// directory structures end, the original bytes of every other place
// installs wrote below the original directory (each kept the first time it
// is written, never again), the hash of the bytes after it (the directory
// and end records the close wrote), and how that directory's records are
// made from the original's (RecordsMap).
//
// A rewrite that gives a package a live first record moves everything: it
// keeps a small original whole in an origin record (orig_cd 0, deflated,
// past the original's end), and the keep record names it.
//
// The next session starts its data where the keep record starts, so a
// package carries one keep record. The rules:
//
//   K1. Place: the keep record ends exactly where the package's directory
//       starts, and is read from nowhere else. The original's directory
//       structures [orig_cd, orig_size) lie below it, under the first
//       session's token record and data; no add, compaction or record
//       moved to the front ever writes there but the first close's dead
//       marks (a compaction keeps the bytes below orig_size as they are). An
//       origin record lies past the original's end and before the keep
//       record, where nothing writes either.
//   K2. Invisible: the keep and origin records are spread over bytes with
//       the top bit set (seven bits to a byte), so they hold no signature a
//       reader scanning the package could take for a record, and no
//       directory lists them; the original's directory structures hold
//       none once marked dead.
//   K3. Ours: a pack can place any file in the game's folder, and its files'
//       bytes go into packages, so a keep record is taken only when (a) it is
//       whole (footer, length, check sum), (b) no live entry's local record
//       reaches into it: the bytes a pack brings are always inside a live or
//       a replaced entry, and a replaced one never lies right before the
//       directory, (c) the hash it holds of the bytes after it is that of the
//       package's directory and end records as they are now (a game update
//       that wrote the directory anew, or patched it, breaks this), and (d)
//       its places agree: the original (or its origin record) before the
//       keep record, kept bytes below the original directory, the dead
//       structures' end within the original's directory, and (e) it claims
//       no more than the package can hold (ClaimsHold): a give-back writes
//       what the records claim, and reading them allocates it. The original's
//       directory is taken only where its bytes, their dead marks put back
//       (ReadOriginal), have the identity the keep record holds; an origin
//       record only with the hash the keep record holds.
//   K4. Anything else (no record there, a torn one, one of another package
//       or another copy of the game, a directory changed since) is no keep:
//       an install takes the package as it is for a new original, and a
//       give-back refuses it, byte-identical, saying why; never a guess.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "directory.h"
#include "file.h"
#include "hash.h"

namespace zipcore {

// Original bytes of one place below the original directory that an install
// wrote.
struct KeptBytes {
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

// How the central records that follow a keep record (up to the zip64 or
// classic end record) are made from the original's: pieces in order, each a
// run of the original's image (its bytes from orig_cd on, from an offset in
// it) or the next bytes of `out`. So the directory an install found needs no
// copy in its journal (journal.h, S1): the original and this map make it.
// Unknown after a rewrite, and where it would be too large.
struct RecordsMap {
  static constexpr uint64_t kOut = UINT64_MAX;
  struct Piece {
    uint64_t from = 0;  // the offset in the original's image, or kOut
    uint64_t length = 0;
  };
  bool known = false;
  std::vector<Piece> pieces;
  std::vector<uint8_t> out;
  uint64_t Length() const;
};

struct Keep {
  std::array<uint8_t, 16> token{};  // the token of the session whose close wrote it
  uint64_t orig_size = 0;    // the original's size
  uint64_t orig_cd = 0;      // where its directory started
  // In place (no origin record): where the original's directory structures
  // that the first close marked dead end (DirectoryRun), orig_cd to orig_size.
  uint64_t dead_end = 0;
  uint64_t origin_at = 0;    // a whole original's origin record: its place, length and Hash64 (0: in place)
  uint64_t origin_length = 0;
  uint64_t origin_hash = 0;
  Hash128Value identity{};   // OriginalIdentity of the original
  uint64_t tail_length = 0;  // the bytes from the keep record's end to the package's end,
  uint64_t tail_hash = 0;    // and their Hash64
  std::vector<KeptBytes> kept;  // ascending, disjoint, all below orig_cd
  RecordsMap records;           // the directory's records that follow
};

// Records the original bytes of [at, at + bytes.size()) where no earlier
// write kept them: only the first write of a place keeps its bytes.
void KeepFirst(Keep* keep, uint64_t at, std::span<const uint8_t> bytes);
// KeepFirst for each of writes, which lie apart from each other, in one
// pass over the kept ranges (sorts writes).
struct KeptWrite {
  uint64_t at = 0;
  std::span<const uint8_t> bytes;
};
void KeepFirstAll(Keep* keep, std::span<KeptWrite> writes);

// How many ranges a keep keeps and their bytes: all a keep record's length
// depends on of them.
struct KeptFigures {
  uint64_t pieces = 0;
  uint64_t bytes = 0;
};
KeptFigures KeptOf(const Keep& keep);
// What KeepFirst of n bytes at `at` would add to keep's.
KeptFigures KeptGaps(const Keep& keep, uint64_t at, uint64_t n);

// The steps the session's bookkeeping of its places has taken on this
// thread (kept ranges and marks visited, comparisons): for tests that
// prove it grows with the work an add brings, not with the session.
inline thread_local uint64_t bookkeeping_steps = 0;

// The original's identity: a hash of its size, its directory's start, and
// its bytes from there to its end (the image parts, in order).
Hash128Value OriginalIdentity(uint64_t orig_size, uint64_t orig_cd, std::span<const std::span<const uint8_t>> image);

// Whether the original lies in the package (its directory structures
// marked dead, K1), not in an origin record.
inline bool InPlace(const Keep& keep) { return keep.origin_length == 0; }

// Whether the original (in place) or its origin record lies wholly below
// `at`.
inline bool OriginalBelow(const Keep& keep, uint64_t at) {
  return InPlace(keep) ? keep.orig_size <= at : keep.origin_at + keep.origin_length <= at;
}

// The run of directory structures from the front of `bytes` (an original's
// bytes from its directory's start on) that the first close marks dead:
// central records back to back (CentralRun), then, each where the one
// before ends, a digital signature, a zip64 end record, its locator and the
// end record (EndRun), their signatures live, or with `marked` live or
// marked dead (an original as it is, or as the package holds it after the
// first close: the first walk takes live ones only, so the second, which
// goes no further than where it ended, meets the same places). Its length;
// each structure's place (an offset into bytes) to `at`, in order, when
// given. Goes no further than `most`.
using RunPlace = std::function<void(uint64_t)>;
uint64_t DirectoryRun(std::span<const uint8_t> bytes, uint64_t most = UINT64_MAX, const RunPlace& at = {},
                      bool marked = true);
uint64_t CentralRun(std::span<const uint8_t> bytes, const RunPlace& at, bool marked);
uint64_t EndRun(std::span<const uint8_t> bytes, const RunPlace& at, bool marked);
// The run's signatures in bytes (the run's first `run` bytes from `from` on:
// a piece of it) marked dead, or put back live. `places` are the run's
// places, as DirectoryRun gives them.
void MarkRun(std::span<uint8_t> bytes, uint64_t from, std::span<const uint64_t> places, bool dead);

// The original's bytes from orig_cd to orig_size: in place, as the package
// holds them with their dead marks put back, and its identity proved; else
// from the origin record. *whole false when they are not the ones the keep
// names (or its claims do not hold: the caller proves them first, and
// they bound what is read). False on a read failure (*err).
[[nodiscard]] bool ReadOriginal(File& pkg, const Keep& keep, ByteBuffer* image, bool* whole, int* err);

// The bytes a compaction keeps where they lie: the original's up to its
// end (in place) or its directory's start.
inline uint64_t KeptPrefix(const Keep& keep) { return InPlace(keep) ? keep.orig_size : keep.orig_cd; }

// The origin record of an original whose bytes from orig_cd to orig_size
// are the image parts, in order (each deflated by itself): for a rewrite
// that keeps a whole original.
ByteBuffer EncodeOrigin(uint64_t orig_size, uint64_t orig_cd, std::span<const std::span<const uint8_t>> image);
// The original's bytes from orig_cd to orig_size, from an origin record
// whose fields agree with keep's; false for any other bytes. Each chunk
// must be its share of the image and no longer than deflate makes it
// before the image is allocated; the caller proves keep's claims first
// (ClaimsHold), which bound the image.
bool DecodeOrigin(std::span<const uint8_t> record, const Keep& keep, ByteBuffer* image);
// Whether DecodeOrigin would take the record, inflating it a few chunks at
// a time instead of holding the image.
bool OriginReadsBack(std::span<const uint8_t> record, const Keep& keep);

// The largest original a rewrite keeps whole in its origin record
// (orig_cd 0): its entries' data and all (give_back.h).
inline constexpr uint64_t kMaxWholeOrigin = uint64_t{64} << 20;

// Whether what a keep claims is no more than the package it was read from
// can honestly hold: package_size is that package's size (as installed),
// `records` how many central records follow the keep record (at most
// tail_length / kCentralFixed). The original's size is no more than the
// package's, its directory and end records (orig_cd to orig_size) no more
// than MostOriginalDirectory (a whole original's no more than
// kMaxWholeOrigin), and an origin record no longer than such an image
// deflated. Anything else is no keep (K4): a give-back would write
// what it claims, and its decoding would allocate it.
bool ClaimsHold(const Keep& keep, uint64_t package_size, uint64_t records);
// The most an original's directory and end records can be beside an
// installed directory and end records of tail_length bytes holding
// `records` central records.
uint64_t MostOriginalDirectory(uint64_t tail_length, uint64_t records);

// A body sealed as the records of ours are: its check sum appended, the
// whole spread (K2). An origin record is exactly that; a keep record is that
// and its footer (KeepFooter). For tests and the fuzz target, which seal
// bodies of any content to reach the fields behind the check sums.
ByteBuffer SealBody(std::span<const uint8_t> body);
std::string KeepFooter(size_t sealed_length);

// The records a map names, from the original's image (its bytes from
// orig_cd on), appended to out; false when a piece reaches past
// the image or the map's own bytes.
bool RebuildRecords(const RecordsMap& map, std::span<const uint8_t> image, std::vector<uint8_t>* out);

// The keep record as written right before the directory. Its length
// depends only on how many bytes it keeps and how many pieces and bytes its
// map has, not on any value it holds.
std::vector<uint8_t> EncodeKeep(const Keep& keep);
// The same, letting go of keep's kept bytes and map once they are in it.
std::vector<uint8_t> EncodeKeep(Keep&& keep);
// The same record handed to put a piece at a time (up to 256 KiB each),
// its map's out bytes those of keep.records.out followed by `out`'s parts
// (a close's records, spans of the directory it writes): neither the record
// nor a copy of those bytes is held. False as soon as put is.
using KeepPut = std::function<bool(const uint8_t*, size_t)>;
bool WriteKeep(const Keep& keep, std::span<const std::span<const uint8_t>> out, const KeepPut& put);
uint64_t KeepLength(const Keep& keep);
// The most KeepLength can be with a known map of at most `pieces` pieces and
// `out` bytes in place of keep's.
uint64_t KeepLengthAtMost(const Keep& keep, uint64_t pieces, uint64_t out);
// KeepLength from the figures of its kept ranges and of its map (known, or
// its bound: pieces, out bytes).
uint64_t KeepLengthOf(KeptFigures kept, bool known, uint64_t pieces, uint64_t out);

enum class KeepFound {
  kNone,        // no keep record of ours right before the directory
  kOurs,        // K3 holds
  kChanged,     // a whole keep record of ours, but the package changed since (K3 c, or d)
  kOverclaims,  // a whole keep record that claims more than the package holds (ClaimsHold)
};

// Finds the keep record that ends where dir's directory starts, and proves
// it (K3). `read`, when given, holds the package's bytes from the
// directory's start on as they were read (no need to read them again).
// False on a read failure (*err).
[[nodiscard]] bool FindKeep(File& pkg, const Directory& dir, KeepFound* found, Keep* keep, uint64_t* keep_at,
                            int* err, std::span<const uint8_t> read = {});

// The spread bytes that hold a keep record's fixed fields (its size,
// directory start, identity and the rest before its kept bytes), from its
// first byte on.
inline constexpr size_t kKeepHeadSpread = 128;
// Those fields from the first kKeepHeadSpread bytes of a keep record,
// unchecked (its check sum covers the whole record): for a journal that
// must prove itself by the package before it is read whole. False for
// bytes that are no keep record's head.
bool ParseKeepHead(std::span<const uint8_t> head, Keep* keep);

// Reads the keep record that ends (in its footer) at `end`, whole, with no
// proof beyond its check sum: *whole false when it is not; *at where it
// starts.
[[nodiscard]] bool ReadKeepAt(File& pkg, uint64_t end, Keep* keep, uint64_t* at, bool* whole, int* err);
// The same from bytes in memory that end where the record does.
bool ParseKeepEndingAt(std::span<const uint8_t> bytes, Keep* keep, uint64_t* length);

// Hash64 of the package's bytes from `from` to its end, of which `read`
// holds the first (already read).
[[nodiscard]] bool HashTail(File& pkg, uint64_t from, uint64_t* length, uint64_t* hash, int* err,
                            std::span<const uint8_t> read = {});

}  // namespace zipcore
