// Giving a package back as it was before the first install that changed it,
// from what the installs kept (keep.h), crash-safe.
//
// A give-back writes the original's bytes below its size: its directory
// where it lies, the dead marks put back (or, for a whole original, the
// origin record's image), and the kept bytes where marks and moved records
// were; the package is then cut to the original's size. What it reads them
// from never changes as it writes: the original's directory only gets its
// marks put back, and an origin record lies past the original's end
// (keep.h, K1), so its journal needs no copy of either. Order of writes and
// flushes:
//
//   G1. A give-back journal at the journal's name ("NAME.dzundo": a fresh
//       token, the package's size, the keep record; a check sum) is written
//       and flushed, and its folder flushed; then a token record (journal.h,
//       P1) is written past the package's end and the original's, and the
//       package flushed.
//   G2. The original's bytes are written below its size, and the package
//       flushed.
//   G3. The package is cut to the original's size and flushed: it is the
//       original.
//   G4. The journal is removed, and its folder flushed.
//
// Whoever opens the package next with a give-back journal beside it
// finishes the give-back: from G1 on, until G3, the package holds the
// journal's token where the journal says (nobody else knows it; nothing
// below the original's end reaches there), so G2 and G3 are done again
// from the journal's keep record and the package's own bytes (ReadOriginal
// takes the original's directory with its marks put back or not). A package already as long as the original, whose bytes
// from the original directory on have the original's identity and which
// holds no keep record of ours, is given back (G3 was done, G4 lost), and
// nothing is written. A package longer than the token record's place by at
// most the record, read as zeros or part of it (G1's flush lost where the
// file's size reached the disk before its bytes), whose keep record is the
// one the journal holds (its token drawn by the install's close, known to
// nobody else), is cut back to that place: as installed. Any other journal of this form is set aside, the
// package untouched. As every journal (journal.h, P4), it is read whole
// only once the package holds its token: its head and its keep record's
// fixed fields are a few small reads, and a journal longer than the
// package's own records below the token record can be is nobody's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "directory.h"
#include "file.h"
#include "keep.h"
#include "package_place.h"
#include "token.h"

namespace zipcore {

enum class GiveBackRefusal {
  kNone,
  kNoKeep,         // no keep record of ours before the directory (K4)
  kChanged,        // a keep record of ours, but the package changed since it was written
  kOriginDamaged,  // the origin record is not the one the keep record names
  kOverclaims,     // a keep record that claims more than the package holds (keep.h, ClaimsHold)
};

// What a give-back writes.
struct GiveBackPlan {
  Keep keep;
  uint64_t keep_end = 0;        // where the keep record ends: the directory's start
  ByteBuffer image;            // the original's bytes from orig_cd to orig_size
  uint64_t bytes() const;      // how many bytes it writes below the original's size
};

// Whether the package (open, dir its directory as read) can be given
// back, and what that writes; *refusal says why not. Without `image` the
// origin record is only proved, a few chunks at a time, and plan->image
// stays empty (a check foretells without holding it). False on a read
// failure (*err).
[[nodiscard]] bool PlanGiveBack(File& pkg, const Directory& dir, GiveBackPlan* plan, GiveBackRefusal* refusal,
                                int* err, std::span<const uint8_t> read = {}, bool image = true);

// G1 to G4 on the open, exclusively locked package. On failure *err tells
// why; the journal then stays, and the next opening finishes the give-back.
[[nodiscard]] bool GiveBack(const PackagePlace& package, File& pkg, const GiveBackPlan& plan, int* err);

// What a rewrite keeps for the uninstall. A rewrite that reclaims what
// installs added (compaction) writes the package anew from the original's
// end on (KeptPrefix), so the original's bytes stay where they are: it
// carries the package's keep over (a whole original's origin record
// copied). Any other rewrite (one that gives the package a live first
// record) moves everything, so its origin record holds the whole original
// (orig_cd 0), which only a package up to kMaxWholeOrigin gets.

struct RewriteKeep {
  Keep keep;                    // but for its places, token and tail, which the rewrite sets
  ByteBuffer origin;             // the origin record's bytes
  uint64_t keep_at = 0;         // CarriedKeep: where the package's keep record starts now
};

// The package's keep as it is (kOurs: *kept true), for a compaction.
[[nodiscard]] bool CarriedKeep(File& pkg, const Directory& dir, RewriteKeep* out, bool* kept, int* err);

// A keep of the whole original: the file as it is when no keep of ours is
// in it, or the original its keep gives back. *kept false when it is larger
// than `cap` (or its keep's origin record is damaged).
[[nodiscard]] bool WholeOriginKeep(File& pkg, const Directory& dir, uint64_t cap, RewriteKeep* out, bool* kept,
                                   int* err);

// What a rewrite writes after its entries, which end at `at`: for a whole
// original, zeros up to its end, then the origin record; sets the keep's
// origin place.
std::vector<uint8_t> OriginRecordsAt(RewriteKeep& rk, uint64_t at);

// The byte ranges of ours a rewrite drops (delzip's MeasureForCompaction),
// ascending: the original's directory in place (below a compaction's kept
// prefix) or its origin record, and the keep record, which starts at
// keep_at and ends where the directory does, at cd_start.
std::vector<std::pair<uint64_t, uint64_t>> RecordsOfOurs(const Keep& keep, uint64_t keep_at, uint64_t cd_start);

// The package's keep, when it has one of ours (*kept), with where its keep
// record starts.
[[nodiscard]] bool KeepOf(File& pkg, const Directory& dir, Keep* keep, uint64_t* keep_at, bool* kept, int* err);

// Recovery's part (Recover, Foresee): when `journal` (size bytes, open) is
// a give-back journal, finishes (apply) or foresees the give-back it
// began, or sets it aside; *handled false when it is another kind of file.
// On failure *err tells why and the journal stays.
[[nodiscard]] bool SettleGiveBack(File& journal, uint64_t size, File& pkg, bool apply, bool* handled,
                                  Recovery* what, int* err);

}  // namespace zipcore
