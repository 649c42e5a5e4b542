// The check run, `tarnwick --check SCRIPT TARGETDIR SOURCESUBDIR`: what an
// install with the same arguments would do, for the person writing the
// script, without changing the game's folder.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The first argument that asks for a check instead of an install.
inline constexpr std::string_view kCheckOption = "--check";

// Reads the script, the game's packages and the translation's files as an
// install with the same arguments would, through the install's own steps,
// and prints to out, line by line, what the install would do: each package
// found, missing or refused; each file line's files, new or replacing which
// entry, stored or compressed, encrypted or not; each line the log would
// hold as HIBA, with the messages the install would show; then a summary.
// Writes nothing: no log, no package, no side file, and an interrupted add
// is noted, not undone. Opens no window. Returns the exit code the install
// would give: 0, 2 with HIBA entries, 1 when an I/O failure on the script
// or the log would stop it.
int RunCheck(const std::string& script_name, const std::string& target_dir, const std::string& source_subdir,
             std::FILE* out);
