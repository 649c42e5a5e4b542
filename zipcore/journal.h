// The undo record that makes an in-place add crash-safe.
//
// An append adds new entries after the package's last byte, then a new
// central directory and end record, and marks the records it leaves behind
// dead (see DeadRecords). Undoing it is putting the marked signatures (and a
// moved front record) back and cutting the package to its old size. Before
// the first byte is appended, a record beside the package ("NAME.dzundo")
// says how: the old size, the add's token, the marks, the bytes a moved
// record overwrites. Whoever opens the package next and finds a record
// finishes the story: an interrupted add is undone, a finished one kept.
//
// The record is the one file of ours a translation pack can plant: the
// player unpacks the pack into the game's folder, so anything may lie at
// the record's name. So a record proves that it belongs before recovery
// acts on it:
//
//   P1. Each append draws a random 128-bit token, writes it into its record,
//       and writes it into the package as an extra field (kExtraAddMark,
//       with kAddMarkMagic) of the first local header it appends, at the
//       package's old size. Nobody else can know the token in advance.
//   P2. No add ever writes kAddMarkMagic anywhere else: it holds a zero
//       byte, which no entry name can, and an add refuses a file whose data
//       as written (stored, deflated or encrypted) holds it
//       (AddMarkScanner). So a mark in a package was put there by an
//       append, at the size the package had before it.
//   P3. Recovery acts only on a record whose token the package holds at the
//       record's old size. Any other record (planted, copied from another
//       game or another copy, or left by an add stopped before W2) is
//       removed, the package is left byte-identical, and the caller tells
//       the player (Recovery::kSetAside). An empty record is a power cut
//       during W1: nothing to say.
//   P4. Even then it acts only as far as that add went: each signature it
//       restores must hold the add's mark (or already be restored), the
//       moved record's place must hold the add's bytes or the old ones; a
//       package in any other state is not one this add left, and is left
//       as it is (kSetAside).
//
// Order of writes and flushes of an append (each numbered rule is cited
// where the code keeps it):
//
//   W1. The record is written and flushed, then its folder is flushed,
//       before the package is touched.
//   W2. The new entries (the first carrying the mark, P1), the new
//       directory and end record are appended, and the package is flushed,
//       before any byte below the old size is overwritten. So an old byte
//       is never changed while the record cannot yet prove itself.
//   W3. The dead marks and the moved front record are written (WriteInPlace)
//       and the package is flushed: the add is complete and durable here.
//   W4. The record is removed. The folder is flushed once per folder at the
//       end of a run (by the component). Should the removal be lost to a
//       power cut, recovery finds every mark in place and the new end
//       record at the end: it keeps the finished add (kFinished).
//
// A rewrite (compaction, a new package) writes NAME.dztmp, flushes it and
// renames it over the package, then flushes the folder; a leftover
// temporary file is an unfinished rewrite, the package untouched.
#pragma once

#include <array>
#include <cstdint>
#include <span>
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

// The per-add secret of P1.
inline constexpr size_t kAddTokenSize = 16;
using AddToken = std::array<uint8_t, kAddTokenSize>;
// A fresh token from the system's random source; false when it has none.
bool NewAddToken(AddToken* token);

// The extra field that carries the token (P1): kExtraAddMark, its length,
// kAddMarkMagic, the token.
inline constexpr uint16_t kExtraAddMark = 0x5754;
inline constexpr std::array<uint8_t, 8> kAddMarkMagic = {0x54, 0x57, 0x00, 0x75, 0x6E, 0x64, 0x6F, 0x9D};
std::string AddMarkExtra(const AddToken& token);

// Looks for kAddMarkMagic in a stream of bytes fed piece by piece (P2).
class AddMarkScanner {
 public:
  // False once the bytes seen so far hold the magic.
  bool Feed(const uint8_t* data, size_t size);
  void Reset() { carry_ = 0; }

 private:
  std::array<uint8_t, kAddMarkMagic.size() - 1> tail_{};
  size_t carry_ = 0;
};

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
  // package's front): the old ones are kept whole in the record, head_bytes
  // is what goes there. At most kMaxHead bytes.
  uint64_t head_at = 0;
  std::vector<uint8_t> head_bytes;
  // The package's first record, when it is among the dead locals: marked
  // kFrontMark instead, which every reader takes for "a zip archive starts
  // here" and skips (a stream reader recognises a zip by its first bytes).
  uint64_t front = UINT64_MAX;
};
inline constexpr uint64_t kMaxHead = 1 << 20;

// What a dead record's signature starts with instead of "PK".
inline constexpr char kDeadMark[2] = {'D', 'Z'};
// What the package's first record starts with when it is dead: the marker a
// single-part archive may begin with.
inline constexpr char kFrontMark[4] = {'P', 'K', '0', '0'};

// The undo record: what BeginAppend writes and Recover reads back.
struct UndoRecord {
  AddToken token{};
  uint64_t orig_size = 0;
  DeadRecords dead;
  std::vector<uint32_t> local_sigs;  // what each dead local record's signature read
  std::string head_old;              // what dead.head_bytes overwrite
};
std::vector<uint8_t> Encode(const UndoRecord& r);
// False for bytes that are no whole, intact record (torn, damaged, or no
// record at all); *r then holds no meaning.
bool Decode(const std::vector<uint8_t>& bytes, UndoRecord* r);

// W1: records that the package, open and exclusively locked, is about to
// grow past orig_size, its first new local header carrying token, and have
// the dead records marked. On failure *err holds the system error number.
bool BeginAppend(const PackagePlace& package, File& pkg, uint64_t orig_size, const AddToken& token,
                 const DeadRecords& dead, int* err);

// W3: marks the dead records' signatures and writes the moved front record.
// directory: the old directory's bytes from dead.directory up to
// dead.end_record, as the caller read them; they are marked where they lie
// and written back in one write. False with pkg.error() on a failed write.
bool WriteInPlace(File& pkg, const DeadRecords& dead, std::span<uint8_t> directory);

// W4: drops the record once the package has been flushed.
bool EndAppend(const PackagePlace& package, int* err);

// Undoes the append this process began from its record (it knows the
// record is its own, so it needs no proof): puts back what W3 wrote as far
// as it went, cuts the package to its old size, flushes it and drops the
// record. On failure the record stays for the next opening, and *err tells
// why.
bool UndoAppend(const PackagePlace& package, File& pkg, int* err);

enum class Recovery {
  kClean,       // nothing was left over that touched the package
  kRolledBack,  // an interrupted add was undone: the caller says so
  kFinished,    // a finished add's leftover record was dropped: the add stays
  kSetAside,    // a record that is not this package's (P3, P4) was removed; the package left as it is: the caller says so
  kDiscarded,   // a side file that no add of ours wrote (a link, a FIFO) or an unfinished rewrite was removed
};

// Finishes what an earlier add left (P3, P4). The package must be open
// read-write and exclusively locked. False when something it must do fails
// (*err: the system error number): the record then stays, the package is
// as it was, and it must not be added to until recovery succeeds.
bool Recover(const PackagePlace& package, File& pkg, Recovery* what, int* err);

// What Recover would do, reading only (the package may be open for reading).
bool Foresee(const PackagePlace& package, File& pkg, Recovery* what, int* err);

// What to tell the player after Recover for kRolledBack and kSetAside;
// empty for the other outcomes. package: the package's path as shown.
std::string RecoveryMessage(Recovery what, const std::string& package);

}  // namespace zipcore
