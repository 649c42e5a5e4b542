// Standard output for the program's own commands (--check, --version,
// --help).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zipcore {
enum class CodePage : uint8_t;
}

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

// A report line, its control bytes escaped already (shell::TerminalText),
// in the letters the console reads. On POSIX systems the terminal, and
// grep, read UTF-8, so a byte that forms no UTF-8 character (a name or a
// script line in Windows-1250) becomes that code page's letter; the C1
// bytes are escaped already, so every such byte is a letter. On Windows
// the report is in the ANSI code page, as the messages are, and the line
// stays as it is.
std::string ConsoleLetters(std::string line);

// A package entry's name as the report shows it: on POSIX systems in UTF-8,
// a name in the package's code page in its letters (NameText; kNone, a
// name that fits none: its bytes); on Windows its bytes, in the system's
// text.
std::string ConsoleEntryName(const std::string& name, bool utf8_flag, zipcore::CodePage page);
