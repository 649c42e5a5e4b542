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
// Order of writes and flushes:
//   record written, record flushed, folder flushed
//   package appended, package flushed        <- the add is durable here
//   record removed
// A crash after the package flush but before the removal undoes a complete
// add: the package is then as before it, which is one of the two allowed
// outcomes.
#pragma once

#include <cstdint>
#include <string>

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

// Records that the package, open and exclusively locked, is about to grow
// past orig_size. On failure *err holds the system error number.
bool BeginAppend(const PackagePlace& package, File& pkg, uint64_t orig_size, int* err);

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
