// The journal that makes an in-place add crash-safe, and the session it
// keeps for a run's consecutive adds to one package.
//
// A session's adds write their new entries from where its data starts, one
// after another; the new directory and end record are written once, when
// the run leaves the package (or an add is told no other add follows), so
// a 50-line install writes its data and one directory. The first session
// on a package (one with no keep record of ours, keep.h) starts its data
// past the package's end, right after its token record (P1): the old
// directory and end record stay where they were, marked dead by its close,
// for the give-back (keep.h, K1), and the package grows by them once. A
// later session starts its data where the package's keep record starts,
// over it and the directory the last close wrote. A journal beside the
// package ("NAME.dzundo", "DZJRNL9") keeps what that needs: the package's
// old size, the bytes from its keep record to its end (the image; without
// the old records the keep record's map makes, S1; a first session's
// journal holds none, as nothing below the old size is written before its
// close), and one frame per finished add (its new central records, the
// entries it drops, where its data ends, the hash of the bytes it wrote),
// the head and each frame with an XXH3-64 check sum.
// Whoever opens the package next with a journal beside it rolls the session
// forward: the adds are kept in order up to the first whose frame is not
// whole or whose bytes do not read back as its hash says, the rest is cut
// off, and the directory is written. With none kept, the image is written
// back (a first session's: the old directory as the package holds it, its
// dead marks put back) and the package cut to its old size: it is
// byte-identical to what it was.
//
// The journal is the one file of ours a translation pack can plant: the
// player unpacks the pack into the game's folder, so anything may lie at
// its name. So a journal proves that it belongs before recovery acts on it:
//
//   P1. Each session draws a random 128-bit token, writes it into its
//       journal, and writes it into the package twice: in a token record
//       (a dead local header whose extra field kExtraAddMark holds
//       kAddMarkMagic and the token) at the package's old size, past its
//       last byte, and as the same extra field of the first local header the
//       session writes, where its data starts. Nobody else can know
//       the token in advance. A first session's data starts right after
//       its token record, which stays as dead bytes; a later session's
//       writes over its token record only once every byte below the old
//       size is flushed, that first header too (S1).
//   P2. No add ever writes kAddMarkMagic anywhere else: it holds a zero
//       byte, which no entry name can, and an add refuses a file whose data
//       as written (stored, deflated or encrypted) holds it
//       (AddMarkScanner). So a mark in a package was put there by a session
//       of ours, at the size or directory start the package had before it.
//   P3. Recovery acts only on a journal whose token the package holds at
//       the journal's old size or data start. Any other journal
//       (planted, copied from another game or another copy) is removed, the
//       package is left byte-identical, and the caller tells the player
//       (Recovery::kSetAside). An empty journal is a power cut during S1:
//       nothing to say.
//   P4. A journal is read whole only once it has proved itself, so a
//       planted file of any size costs a few small reads.
//   P5. On a file system that lets a file's size reach the disk before
//       its bytes (XFS, NTFS, ext4 with data=writeback), a power cut in S1
//       before the package's flush leaves it longer by at most the token
//       record, read as zeros or part of it, and the journal cannot prove
//       itself by the token. It proves itself by the package's file
//       instead (the journal holds its id, which a pack cannot know in
//       advance; a copy of the package is another file), and then by its
//       image, which the package must hold byte for byte; only that tail
//       is cut off, and the package is as it was (Recovery::kClean). A
//       first session's token record is flushed only by its close (S1), so
//       on any file system a power cut before then may leave the record
//       unlanded (zeros or part of it, on to the package's end) with its
//       adds' bytes after it. Its journal holds no image: it proves itself
//       by the package's file, then by the old directory reading back at
//       the journal's old size as the journal has it; everything past the
//       old size (nothing below it was written) is cut off. Where the
//       journal proves itself by the first local header instead, recovery
//       writes the token record again before it rolls the adds forward.
//
// Order of writes and flushes (each numbered rule is cited where the code
// keeps it). The adds of a session are not flushed one by one: a kill keeps
// every add reported done (the system's cache holds what was written), a
// power cut may lose the last ones, but leaves the package as before the
// session or after some prefix of its adds, never damaged. A session
// flushes six times whatever its number of adds (S1: three, the token
// record's one, S3: three), a first session five (its token record waits
// for S3's first flush), two more for each record moved to the front; the
// journal's removal is not flushed (S4). On Windows, where a folder needs
// no flush (SyncFolder does nothing), that is five, and four.
//
//   S1. Begin: the journal (token, old size, image) is written and flushed,
//       its folder flushed, then the token record is written past the
//       package's end and the package flushed, before any byte of the
//       package below its old size is overwritten. So an old byte is never
//       changed while the journal cannot prove itself or give the byte back.
//       A first session writes nothing below the old size before its close
//       (its data starts past the token record), so its journal holds no
//       image: its old directory stays in place, and recovery reads it
//       there, putting back any dead marks its close wrote. Nor is its
//       token record flushed here: the close's first flush of the package
//       (S3), or a moved record's (S2), makes it durable before the first
//       byte below the old size is written; until then a power cut may
//       leave it unlanded with the adds' bytes after it (P5). In a later
//       session, the first byte written at the old size or past it, over
//       the token record, waits until the package is flushed once more (the
//       add that reaches there does it, or the close, S3): the first local
//       header's token is durable before the token record goes. Where the
//       session's data starts over a keep record of ours whose map makes
//       the old directory's records from the original (keep.h), the journal
//       holds the image without those records: the original lies below the
//       data, where no add writes (keep.h, K1), and the keep record's tail
//       hash proves the records made.
//   S2. Each add writes its entries from where the session's data ends (the
//       first where its data starts, carrying the token), then
//       appends its frame to the journal, with the hash of those bytes as
//       they read (XXH3-64, each of its local headers' signatures taken as
//       live); neither is flushed. Then the add is reported done (and
//       logged). Recovery keeps a frame only when the add's bytes read back
//       so: a power cut may land a frame without them, or them without it.
//       Nothing writes over an add's bytes afterwards but the close's dead
//       marks over its headers' signatures. A record moved to the package's
//       front (FrontMove) goes over old records only, never over the
//       session's data nor the original's directory (keep.h, K1), and only
//       after the package and then the journal are flushed: its frame,
//       which holds the bytes it writes and those it overwrites, and every
//       add before it then read back whole for good.
//   S3. Close: the package is flushed, then the journal, so that every frame
//       reads back whole with its add's bytes for good; then, where the data
//       ends, the keep record (keep.h), then the new directory and end
//       record are written, the package is cut behind them, the replaced
//       entries' local records are marked dead (in a first session, the old
//       directory's structures too, keep.h K1), and the package is flushed:
//       the session is complete and durable here. Recovery that keeps adds
//       takes the same first step before it writes (after a kill they may
//       be in the cache only). A session in a package with a keep record of
//       ours starts its data where that record starts (the image holds it).
//   S4. The journal is removed, and the folder is not flushed for it: should
//       the removal be lost to a power cut, the journal proves itself by
//       the token its first local header holds (or the token record), and
//       recovery finds the package already ending in the directory it would
//       write (kFinished): the same bytes, nothing said. What else a folder
//       holds is flushed where it is made: the journal's creation (S1), a
//       rewrite's rename. Only a session undone (UndoSession: its journal,
//       cut to its head, would no longer prove itself once the package is
//       cut to its old size) or left to recovery has its folder flushed at
//       the end of the run (by the library, when its caller finishes it).
//
// A rewrite (compaction, a new package) writes NAME.dztmp, flushes it and
// renames it over the package, then flushes the folder; a leftover
// temporary file is an unfinished rewrite, the package untouched. A session
// is closed before a rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <span>
#include <string>
#include <vector>

#include "directory.h"
#include "file.h"
#include "keep.h"
#include "os.h"
#include "package_place.h"
#include "token.h"

namespace zipcore {

// True when an earlier add left a journal or a temporary file.
bool NeedsRecovery(const PackagePlace& package);

static_assert(std::is_same_v<AddToken, decltype(Keep::token)>);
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

// The most bytes a record moved to the front may take.
inline constexpr uint64_t kMaxHead = 1 << 20;

// One add of a session, as its journal frame keeps it (S2).
struct LineRecord {
  uint64_t data_end = 0;                      // where the session's data ends after it
  // The hash of the bytes it wrote (from the data end before it), which
  // CommitLine makes and recovery checks (S2).
  uint64_t data_hash = 0;
  std::vector<uint64_t> removed;              // ascending indexes, into the directory before it, of the entries it drops
  std::vector<uint64_t> slots;                // for each new record: the kept entry it goes before (UINT64_MAX: last)
  std::vector<std::vector<uint8_t>> records;  // the new central records
  std::vector<uint64_t> marks;                // local records that become dead: marked at the close (S3)
  uint64_t front = UINT64_MAX;                // the one of them marked kFrontMark
  // A live record copied to the package's front over dead ones: the entry
  // (its index after the add) now lies at head_at; head_bytes are what is
  // written there, head_old what they overwrite.
  uint64_t moved = UINT64_MAX;
  uint64_t head_at = 0;
  std::vector<uint8_t> head_bytes;
  std::vector<uint8_t> head_old;
};
std::vector<uint8_t> Encode(const LineRecord& line);
// False for bytes that are no whole, intact frame.
bool Decode(const uint8_t* bytes, size_t size, LineRecord* line);

// The journal's head (S1).
struct JournalHead {
  AddToken token{};
  uint64_t orig_size = 0;   // the package's size before the session
  uint64_t orig_cd = 0;     // where its directory started
  uint64_t data_start = 0;  // where the session's data starts: orig_cd, or its keep record's start
  uint64_t image_at = 0;    // the image: the package's bytes from here to orig_size
  // The image's bytes from orig_cd on that the journal does not hold: the
  // old directory's records, which the keep record the data starts over
  // (the image holds it) maps from the original (S1).
  uint64_t omitted = 0;
  // A first session (FirstSession): where the old directory's structures
  // that its close marks dead end (keep.h, DirectoryRun); else 0.
  uint64_t dead_end = 0;
  // The package's file: what proves the journal where the package never
  // got its token record (its size reached the disk, its bytes did not).
  FileId package;
  std::vector<uint8_t> image;  // without the omitted bytes
};
// Whether the journal is a first session's: its data starts past the
// package's end, right after the token record, and the journal holds no
// image (S1).
inline bool FirstSession(const JournalHead& h) { return h.data_start == h.orig_size + kTokenRecordLength; }
std::vector<uint8_t> Encode(const JournalHead& head);
bool Decode(const std::vector<uint8_t>& bytes, JournalHead* head);

// An open session: what its adds wrote, kept by whoever holds the package's
// state between adds.
struct Session {
  bool open = false;
  AddToken token{};
  uint64_t orig_size = 0;
  uint64_t orig_cd = 0;
  uint64_t data_start = 0;  // as in JournalHead
  uint64_t data_end = 0;
  // What the close writes into the keep record (keep.h): the package's
  // keep as found, or, with new_origin (no keep of ours was found: a first
  // session), a new one for the package as it was, whose directory
  // structures the close marks dead where they lie, at dead_places
  // (offsets from orig_cd, DirectoryRun).
  Keep keep;
  bool new_origin = false;
  std::vector<uint64_t> dead_places;
  // The bytes of those structures the session holds: the old directory at
  // Directory::raw's front (dead_middle bytes), then the rest to the old
  // end (dead_tail); a replayed session holds them all in image_head.
  size_t dead_middle = 0;
  std::vector<uint8_t> dead_tail;
  // The old directory's records: their length when they lie back to back at
  // Directory::raw's front (else UINT64_MAX). The close maps the records it
  // writes through keep.records (keep.h: RecordsMap), known when the keep's
  // map makes these records; map_pieces and map_out bound what its map
  // can come to.
  uint64_t old_records = UINT64_MAX;
  uint64_t map_pieces = 0;
  uint64_t map_out = 0;
  size_t middle_length = 0;  // the old directory's bytes at Directory::raw's front (middle_in_dir)
  uint64_t omitted = 0;       // as in JournalHead
  uint64_t journal_size = 0;  // the journal's bytes so far
  size_t lines = 0;           // frames written
  std::vector<uint64_t> marks;
  uint64_t front = UINT64_MAX;
  // The ranges the close's keep record keeps (ClosingKeep: the keep's and
  // the marks' signatures), as figures kept up add by add; when unknown
  // (before the first add, after a moved record), made from the marks.
  bool closing_known = false;
  KeptFigures closing_kept;
  // What a close with no add done writes back: the image as in JournalHead,
  // its part from the old directory to the old end record held by the
  // package's directory (Directory::raw) when middle_in_dir.
  uint64_t image_at = 0;
  std::vector<uint8_t> image_head;
  std::vector<uint8_t> image_tail;  // from the old end record
  bool middle_in_dir = false;
};

// A package as the library last read it or an add left it, so that the
// next add needs no read: the directory (in a session, the one the package
// will get at the close), and what the file was then. The library keeps it
// for its caller between calls (delzip/session.h); it never crosses the
// library's interface.
struct PackageState {
  std::string path;  // the package's full path
  Directory dir;
  bool valid = false;
  FileId id;
  uint64_t size = 0;
  int64_t mtime = 0;
  int64_t mtime_ns = 0;
  Session session;
  // The directory is the one recovery would leave, foreseen by a check
  // (Foresee) with the journal still beside the package: only a plan may
  // take it.
  bool foreseen = false;
};

// Records what the open, locked package is now into state (valid).
bool Stamp(File& pkg, PackageState* state);
// Whether the open, locked package is still as state has it: the same file,
// size and time; outside a session its end record where it was and no
// journal beside it, in one the journal as long as the session left it.
bool StillAsStamped(File& pkg, const PackagePlace& package, const PackageState& state);

// The entries after an add: the removed ones out, the new ones where their
// slots say, a moved record at its new place. False when a record cannot
// be taken (a damaged frame).
bool ApplyLine(Directory& dir, const LineRecord& line);
// The marks a session ends with after this add: its own, less any that a
// moved record now covers.
void AccumulateMarks(Session& s, const LineRecord& line);
// The package's bytes from dir's directory start to its end record, as the
// directory read holds them (Directory::raw), or empty when it does not
// hold them all. Only for a directory as read from the package.
std::span<const uint8_t> OldDirectoryOf(const Directory& dir);
// The directory and end records of dir, for a directory at cd_offset.
void WriteDirectoryOf(const Directory& dir, uint64_t cd_offset, ByteBuffer* out);
// The bytes the session's close writes between its data and its
// directory, when `line` (may be null) is its last add: the keep record. An add's limits take
// it into account.
uint64_t ClosingRecordsLength(const Session& s, const LineRecord* line);
// The keep record the close writes: the session's keep, with the original
// bytes of the signatures its marks overwrite.
Keep ClosingKeep(const Session& s);

// S1: opens a session on the open, exclusively locked package whose
// directory is dir. On failure *err holds the system error number, and the
// package is as it was.
[[nodiscard]] bool BeginSession(const PackagePlace& package, File& pkg, const Directory& dir, Session* s, int* err);
// S1 in two steps: PrepareSession reads what the session needs and makes
// what it will write (s->journal_size: the journal's head as it will be),
// writing nothing; StartSession writes it (the session then open). So a
// caller can see what the session costs before the package is touched.
[[nodiscard]] bool PrepareSession(File& pkg, const Directory& dir, Session* s, int* err);
[[nodiscard]] bool StartSession(const PackagePlace& package, File& pkg, const Directory& dir, Session* s, int* err);
// S2, the journal's part, once the add's bytes are written up to
// line.data_end: appends the add's frame with their hash (flushing the
// package and the frame first only where the add moves a record to the
// front), applies it to dir and the session, and writes the moved record.
[[nodiscard]] bool CommitLine(const PackagePlace& package, File& pkg, Directory& dir, Session& s, const LineRecord& line,
                int* err);
// S3, S4: flushes the package and the journal, writes the directory (with
// no add done, the image back), marks, flushes, removes the journal. The
// session is closed after it, however it went; on failure the journal stays
// for recovery, and *err tells why.
[[nodiscard]] bool FinishSession(const PackagePlace& package, File& pkg, const Directory& dir, Session& s, int* err);

// Gives the package back as it was before the open session, whose close
// could not be written (a full disk): the marks and moved records undone,
// the journal cut to its head (it then rolls back), the image written back
// and the package cut to its old size; then the journal is removed. Writes
// nothing beyond the package's old size, so it needs no room the package
// did not have. On failure the journal stays for recovery (*err).
[[nodiscard]] bool UndoSession(const PackagePlace& package, File& pkg, Session& s, int* err);

// FinishSession, but where the close cannot be written (tried twice), UndoSession
// (*undone): the package is whole either way. False when the session did
// not end complete (*err: why the close failed); with *undone false as
// well, its journal stays for recovery. The session is closed after it.
[[nodiscard]] bool EndSession(const PackagePlace& package, File& pkg, const Directory& dir, Session& s, bool* undone,
                              int* err);

// Finishes what an earlier session left (P3). The package must be open
// read-write and exclusively locked. False when something it must do fails
// (*err: the system error number): the journal then stays, and the package
// must not be added to until recovery succeeds.
[[nodiscard]] bool Recover(const PackagePlace& package, File& pkg, Recovery* what, int* err);

// What Recover would do, reading only (the package may be open for reading).
// dir, when given, gets the directory the package would have after it
// (*foreseen true); otherwise the package is to be read as it stands.
bool Foresee(const PackagePlace& package, File& pkg, Recovery* what, int* err, Directory* dir = nullptr,
             bool* foreseen = nullptr);

// What to tell the player after Recover for kRolledBack, kCompleted,
// kGivenBack and kSetAside; empty for the other outcomes. package: the package's path as
// shown.
std::string RecoveryMessage(Recovery what, const std::string& package);

}  // namespace zipcore
