// The check run, `tarnwick --check [--uninstall] SCRIPT TARGETDIR
// SOURCESUBDIR`: what an install (or an uninstall) with the same arguments
// would do, for the person writing the script, without changing the game's
// folder.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"

// Reads the script, the game's packages and the translation's files as an
// install with the same arguments would, through the install's own steps,
// and prints to out, line by line, what the install would do: each package
// found, missing or refused; each file line's files, new or replacing which
// entry, stored or compressed, encrypted or not; each line the log would
// hold as HIBA, with the messages the install would show; then a summary.
// Writes nothing: no log, no package, no side file, and an interrupted add
// is noted, not undone. Opens no window. Returns the exit code the install
// would give: 0, 2 with HIBA entries, 1 when an I/O failure on the script
// or the log would stop it. With args.uninstall, what the uninstall would
// do: for each package, given back (the bytes written back) or why not.
int RunCheck(const RunArguments& args, std::FILE* out);
