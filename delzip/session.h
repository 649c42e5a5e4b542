// The library's state of its caller's package (DZState), and the calls
// that reach, recover and leave a package for the caller. The library is
// the session's one owner: it opens it, keeps it in the state between
// adds, closes it, undoes it, and recovers what a cut-short one left.
//
// An add's writes and flushes (the rules of zipcore/records/journal.h and
// zipcore/records/give_back.h), in order, and the function that does each:
//
//   reach      RecoverForCaller (DZ_Recover), when the caller sets the
//              package's name: what an earlier add left finished
//              (zipcore::Recover), then the directory read into the state.
//              ReachForCall (package_open.h), for each add and give-back:
//              the package opened and locked, the state taken when it is
//              still the package's, otherwise recovery and the read again.
//   S1 begin   AppendLine (append.cpp): zipcore::PrepareSession, the room
//              checked, zipcore::StartSession (journal and its folder
//              flushed, then the token record, and the package flushed
//              but in a first session, whose close flushes it).
//   S2 an add  AppendLine: the entries written (EntryWriter), then
//              zipcore::CommitLine (the frame; a moved record's flushes).
//   S3 close   FinishForCaller (DZ_Finish) when the caller leaves the
//              package; AppendLine for an add that keeps no session open;
//              CloseForRewrite (rewrite.cpp) before a rewrite: each through
//              zipcore::EndSession (durable, close, undo when it fails).
//   S4 removal zipcore::EndSession removes the journal, unflushed;
//              FinishForCaller with DZ_FINISH_RUN flushes once each folder
//              where a session was undone or left to recovery, or a
//              give-back ran (CloseHeld and NoteWritten keep them).
//   G1-G4      RestorePackage (restore.cpp): zipcore::GiveBack.
//
// A rewrite (compaction, a new package) takes no session: Rewrite
// (rewrite.cpp) writes NAME.dztmp, flushes, renames and flushes the folder.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "delzip.h"
#include "journal.h"

namespace delzip {

// What the library keeps for its caller from one call to the next.
struct Held {
  // The package last reached: its directory, stamp and open session.
  zipcore::PackageState package;
  // The folders flushed once each at the run's end: where a session was
  // undone or left to recovery, or a give-back wrote (S4).
  std::set<std::string> folders;
  // Packages whose session this run left to recovery, having said so: the
  // recovery that finishes it blames no crash for it.
  std::set<std::string> left_to_recover;
  // Packages whose recovery a check foretold (said once).
  std::set<std::string> foreseen;
};

// The caller's state in the slot, when it is one of this library's form;
// with make, one made (in place of none, or of another form's, which is
// left alone). Null otherwise.
Held* TakeState(DZState** slot, bool make);
const Held* HeldIn(const DZState* state);

// After a give-back that wrote the package at `archive` (the caller's
// path): its folder is flushed at the run's end.
void NoteWritten(DZState** slot, const char* archive);
// After an add that failed: a journal it could not remove is recovery's,
// which then blames no crash for it.
void NoteLeft(DZState** slot, const DZAddRequest& request);

int RecoverForCaller(const DZPackageRequest& request);
int FinishForCaller(const DZPackageRequest& request);
int HeldPackage(const DZState* state, DZHeldPackage* out);
int HeldEntry(const DZState* state, uint64_t index, DZHeldEntry* out);

}  // namespace delzip
