// Where a package lies, reached safely.
//
// A translation pack is unpacked into the game's folder, and the installer
// writes packages there with the player's rights. Links the player keeps in
// the game's folder (a package moved to another disk) must keep working;
// links that came with the pack must not steer a write anywhere. The pack's
// links are the ones inside its source folder, so the walk to a package
// follows links as the system would, except one whose own folder lies
// inside that folder (the guarded folder).
//
// The walk opens each folder on the way through the one before it, so what
// it checked is what it holds: the caller gets the package's folder open and
// the package's name in it, and opens, creates, renames and removes the
// package and its side files through that folder only.
#pragma once

#include <string>

#include "file.h"

namespace zipcore {

struct PackagePlace {
  Folder folder;     // the folder that holds the package, links resolved
  std::string leaf;  // the package's name in it (never a link when reached)
  std::string path;  // the full path, for messages
};

enum class ReachError {
  kNone,
  kGuardedLink,    // a link inside the guarded folder lies on the way
  kLinkToNothing,  // the name is a link that leads nowhere: nothing may be created through it
  kWildcard,       // the package's own name holds * or ?: no such file may be created or written
  kSystem,         // the system refused: a folder on the way is missing, no folder, unreadable
};

// Reaches the package at full_path (a full path, as FullPathOf gives it).
// guarded_real: the guarded folder as RealPath gives it, or empty for none.
// The package itself need not exist (a new package goes to place->leaf).
// On failure *why tells, and *err holds the system error number for kSystem.
bool ReachPackage(const std::string& full_path, const std::string& guarded_real, PackagePlace* place,
                  ReachError* why, int* err);

// The full path a name stands for as people write it: `\` and `/` both
// separate, a part that does not exist as written is found as ResolvePath
// finds it, and "." and ".." are folded lexically, as Windows folds them. An
// empty name is the current folder.
std::string FullPathOfWritten(const std::string& written);

// The one way from a written package name to the package: reaches
// FullPathOfWritten(written), guarding the links inside the source folder
// written_source (also as written; empty is the current folder). The package
// line's early word, the component's read and check, the add itself and the
// check's telling packages apart all go this way, so that they agree.
bool ReachWrittenPackage(const std::string& written, const std::string& written_source, PackagePlace* place,
                         ReachError* why, int* err);

// Why a package cannot be reached, for a ReachError other than kSystem: a
// Hungarian clause in the system's text ("a magyarítás mappájában lévő
// linken át érhető el"), to follow "mert".
std::string ReachErrorText(ReachError why);

}  // namespace zipcore
