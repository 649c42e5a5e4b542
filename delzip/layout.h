// Where the records of a package lie, measured from its bytes.
//
// A rewrite copies the entries it keeps record by record and leaves out the
// rest, so it must know exactly what each entry occupies, and that whatever
// it leaves out is only records that no longer count (replaced entries, the
// directories and end records of earlier adds). Packages from other tools
// carry more: bytes before the first entry (a self-extractor's stub), blocks
// between entries, data after the end record, local and central records that
// disagree on a size, descriptors with 64-bit sizes. Such a package is never
// compacted: an add appends to it instead, which keeps every byte.
#pragma once

#include <cstdint>
#include <vector>

#include "directory.h"
#include "plan.h"
#include "file.h"
#include "zip_format.h"

namespace delzip {

enum class SpanResult {
  kOk,
  kIo,             // the system refused a read (the file's error() tells)
  kUnmeasurable,   // no local header there, sizes that disagree, a descriptor of no known form
};

// The exact length of an entry's local record: header, data, and a data
// descriptor measured by what it is (with or without its signature, 32- or
// 64-bit sizes, agreeing with the central record). The local header's sizes
// must agree with the central record's unless a descriptor carries them.
SpanResult LocalSpan(zipcore::File& pkg, const zipcore::CentralEntry& e, uint64_t* span);
// The same for a record whose header's fixed part (kLocalFixed bytes) is
// already read.
SpanResult LocalSpanOfHeader(zipcore::File& pkg, const zipcore::CentralEntry& e, const uint8_t* header,
                             uint64_t* span);

// Which of the positions `at` (ascending) lie inside a kept entry's local
// record: after its start, or, with `starts`, at its start too (a record a
// kept entry shares). Marking a signature there would damage that entry.
// A record is measured exactly (LocalSpan) only when a position lies near
// its end; one that cannot be measured reaches as far as its header could
// make it. O(n log n) in the kept entries and positions.
std::vector<bool> InsideKept(zipcore::File& pkg, const zipcore::Directory& dir, const EntryIndexes& kept,
                             const std::vector<uint64_t>& at, bool starts);

// Whether the bytes before the package's first entry hold a local record's
// signature. 7-Zip then walks the records from there, and takes the package
// for damaged where the walk meets anything but live records before the
// directory: the dead records an append leaves, for one.
bool RecordBeforeFirstEntry(zipcore::File& pkg, const zipcore::Directory& dir);

// Whether an Android signing block lies right before the directory: it signs
// the entries and the directory as they are, and readers accept it only
// there.
bool SignedForAndroid(zipcore::File& pkg, const zipcore::Directory& dir);

// How a package may be compacted.
struct Layout {
  uint64_t prefix = 0;          // bytes before the first entry, kept by a rewrite (less the records no entry names)
  std::vector<uint64_t> spans;  // LocalSpan of each entry, in directory order
};

// Measures every entry and checks that the bytes between them, and from the
// last one to the end of the file, are only records that no longer count.
// False when the package cannot be compacted without losing a byte (or a
// read failed: pkg.error() then tells).
// `ours` (ascending, disjoint) are byte ranges of records of ours that a
// rewrite drops too (the keep records, zipcore/records/keep.h), each of which may
// have zeros before it. With `from`, only what lies from there on is
// measured: the bytes before it are kept as they are (the prefix).
// Without it, the prefix ends where whole local records that no entry
// names run up to the first entry: a rewrite leaves those out, and keeps
// the bytes before them (a self-extractor's stub).
bool MeasureForCompaction(zipcore::File& pkg, const zipcore::Directory& dir, Layout* layout,
                          const std::vector<std::pair<uint64_t, uint64_t>>& ours = {}, uint64_t from = 0);

// The front of a package when an append replaces the entry whose local
// record comes first. A reader that starts at the front (7-Zip) wants a live
// record there; it takes the dead one for a damaged archive, or reads the
// package "with an offset". So the smallest kept entry that fits into the
// dead space before the first kept record is copied there (its old record
// then counts as dead), with a dead filler record after it when it does not
// fill the space exactly.
struct FrontMove {
  size_t kept = 0;      // index into the kept list of the entry moved
  uint64_t to = 0;      // where it goes: the first record's offset
  uint64_t from = 0;    // where its local record lies now
  uint64_t span = 0;    // its local record's length
  uint64_t room = 0;    // the dead bytes from `to` up to the first kept record
  // What the move overwrites: the record, and the filler's header (30 bytes)
  // when the record leaves room.
  uint64_t overwritten() const { return span + (room > span ? zipcore::kLocalFixed : 0); }
};

enum class Front {
  kLive,      // the first record stays (or is no local record): nothing to do
  kMove,      // *move says what to copy where
  kNoFit,     // no kept entry fits: only a rewrite gives the front a live record
};

// plan: which entries the add keeps and drops.
Front PlanFront(zipcore::File& pkg, const zipcore::Directory& dir, const Plan& plan, FrontMove* move);

// The dead filler record that takes up `length` bytes (at least 30) after a
// moved record: a local header marked dead, with no name and stored data.
std::vector<uint8_t> FillerRecord(uint64_t length);

}  // namespace delzip
