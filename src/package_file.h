// The two tests a package line goes through before its package is used:
// does the name stay inside the target folder, and does a file of that name
// exist there.
#pragma once

#include <string>
#include <string_view>

// Why a package name (as written after `!`) reaches outside the target
// folder, or empty when it stays inside: an absolute path (leading `\` or
// `/`), a drive letter ("C:"), or `..` parts that climb above the folder.
std::string OutsideTargetReason(std::string_view package_name);

// Why a package path is refused although its name stays inside the target
// folder, or empty: the way to it passes through a symbolic link that lies
// inside the source folder (the translation's own files, which came with the
// pack), so the link could point the add anywhere on the disk. Links
// elsewhere in the target folder are the player's and are followed. When the
// source folder is the target folder (or holds it), every link in it counts
// as the pack's. The add itself checks the same again (zipcore's
// ReachPackage): this is the early word for the log.
std::string SourceLinkReason(const std::string& target_dir, const std::string& source_subdir,
                             const std::string& package_path);

// The existence test of a package line: path, with `\` taken as a folder
// separator and its folders resolved without regard to case, is used as a
// search pattern (`*` and `?` in its last part). The folder's entries,
// "." and ".." included, are taken in byte order of their names, and the
// test succeeds when the first one that matches is a file (or a link to
// one). Nothing matching, or a folder matching first, counts as missing; so
// does a path that ends in a separator.
bool PackageFileExists(const std::string& path);

// The package a package line names, as one package is told from another:
// the file an add reaches from source_dir's guard, so that names reaching
// one file (another letter case on Windows, a link the player keeps) give
// the same text; the full path when it cannot be reached.
std::string PackageIdentity(const std::string& package_path, const std::string& source_dir);
