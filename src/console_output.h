// Standard output for the program's own commands (--check, --version,
// --help).
#pragma once

#include <cstdio>
#include <string_view>

// Makes stdout reach the console the program was started from. A Windows
// program of the windowed subsystem started from a command prompt has no
// standard output of its own: it then writes to its parent's console, when
// there is one. Elsewhere, and when stdout is already a file or a pipe,
// nothing changes.
void UseParentConsoleForOutput();

// Writes text, in the system's text (the program's own words and the
// system's bytes of names and lines), to out. On Windows, when out is a
// console, the text goes to it in UTF-16 (WriteConsoleW), converted from
// the ANSI code page, so that its letters show whatever the console's own
// code page (852 on a Hungarian Windows, whose ANSI one is 1250); a file or
// a pipe gets the bytes as they are, in the ANSI code page, as the log and
// the messages are. Elsewhere the bytes go out as they are.
void WriteOutput(std::FILE* out, std::string_view text);
