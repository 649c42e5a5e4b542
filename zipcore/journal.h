// The undo record that makes an in-place add crash-safe.
//
// An add only ever appends to a package: new entries, then a new central
// directory and end record. The bytes the package had stay where they are, so
// undoing an add is cutting the package back to its old size. Before the
// first byte is appended, a small record beside the package ("NAME.dzundo")
// is written and flushed: the old size and the old last bytes (to recognise
// the package later). After the package is flushed the record is removed.
// Whoever opens the package next and finds a record cuts the package back,
// so an interrupted add leaves the package as it was before.
//
// An append also marks the signatures of the records it leaves behind (see
// DeadRecords); the record says which, and an undo puts them back.
//
// Order of writes and flushes:
//   record written, record flushed, folder flushed
//   package appended, dead signatures marked, package flushed   <- the add is durable here
//   record removed
// A crash after the package flush but before the removal undoes a complete
// add: the package is then as before it, which is one of the two allowed
// outcomes.
#pragma once

#include <cstdint>
#include <span>
#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "package_place.h"

namespace zipcore {

// The side files lie beside the package, in its folder, and are opened
// through that folder only: a record is created exclusively (whatever sat at
// its name is removed first, a link never followed), and a name at a side
// file's place that is not a regular file (a link, a FIFO) was not written
// by an add and is removed unread.
std::string UndoPathFor(const std::string& package);
// A package rewritten whole (compaction, a new package) is written under
// this name and renamed over the package.
std::string TempPathFor(const std::string& package);

// True when an earlier add left an undo record or a temporary file.
bool NeedsRecovery(const PackagePlace& package);

// The records an append leaves behind that no longer count: the local
// records of the entries it replaces, the old directory and its end record.
// Once the new ones are written, each of their signatures is marked dead:
// its "PK" becomes "DZ" (kDeadMark), the two bytes after it stay. No reader
// then finds them: a reader that walks the package from the front (7-Zip,
// or any reader of a stream) would otherwise take the old records for the
// package, stop at the old directory, or list a replaced entry twice. Every
// length field stays, so the old directory can be walked again to put the
// signatures back, and a later compaction still knows the records for what
// they were.
struct DeadRecords {
  std::vector<uint64_t> locals;  // local records' offsets (their signatures are kept in the record)
  bool old_directory = false;    // whether the old directory and end record are dead too
  uint64_t directory = 0;        // the old directory: central records from here...
  uint64_t end_record = 0;       // ...up to its end record here
  // Old bytes the append overwrites outright (a live record moved to the
  // package's front): kept whole in the record. At most kMaxHead bytes.
  uint64_t head_at = 0;
  uint64_t head_length = 0;
  // The package's first record, when it is among the dead locals: marked
  // kFrontMark instead, which every reader takes for "a zip archive starts
  // here" and skips (a stream reader recognises a zip by its first bytes).
  uint64_t front = UINT64_MAX;
};
inline constexpr uint64_t kMaxHead = 1 << 20;

// Records that the package, open and exclusively locked, is about to grow
// past orig_size and have the dead records' signatures marked. On failure
// *err holds the system error number.
bool BeginAppend(const PackagePlace& package, File& pkg, uint64_t orig_size, const DeadRecords& dead, int* err);

// What a dead record's signature starts with instead of "PK".
inline constexpr char kDeadMark[2] = {'D', 'Z'};
// What the package's first record starts with when it is dead: the marker a
// single-part archive may begin with.
inline constexpr char kFrontMark[4] = {'P', 'K', '0', '0'};

// Marks the dead records' signatures (after the new directory is written,
// before the package is flushed). directory: the old directory's bytes from
// dead.directory up to dead.end_record, as the caller read them; they are
// marked where they lie and written back in one write. False with
// pkg.error() on a failed write.
bool MarkDeadRecords(File& pkg, const DeadRecords& dead, std::span<uint8_t> directory);

// Drops the record once the package has been flushed.
bool EndAppend(const PackagePlace& package, int* err);

enum class Recovery {
  kClean,       // nothing was left over
  kRolledBack,  // an interrupted add was cut off
  kDiscarded,   // a record that no longer fits the package was removed
};

// Undoes an interrupted add. The package must be open read-write and
// exclusively locked. A record that is torn (the crash hit while it was
// written, before the package was touched) or that does not match the
// package (it was replaced since) is removed without touching the package.
bool Recover(const PackagePlace& package, File& pkg, Recovery* what, int* err);

}  // namespace zipcore
