// How every shell echoes a message to standard error, so that a user who
// started the program from a terminal (and a test) can read what a window
// showed or would have shown.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// Writes "<title>: <text>" as one line to standard error and flushes it,
// the text as TerminalText gives it. A progress line shown there is blanked
// first.
void WriteMessageLine(const std::string& title, const std::string& text);

// Whether standard error is a terminal (someone is reading it as it comes).
bool ErrorIsTerminal();

// When standard error is a terminal, shows "<title>: N%" on its last line,
// written over in place (CR) each time percent changes; elsewhere does
// nothing. The next message line takes its place.
void WriteProgressLine(const std::string& title, int percent);

// A message's text as it may go to a terminal. Its names and script lines
// come from a translation pack, and a terminal takes some bytes as orders
// (an escape sequence, a CR that returns over the line, a line break that
// makes up a message of its own); each such byte is shown as \xHH, its
// value in two lower-case hex digits:
//   - the bytes below 0x20 and 0x7F;
//   - the C1 controls: a byte 0x80 to 0x9F that does not continue a UTF-8
//     character (on Windows, one that the system's code page has no
//     character for: Windows-1250's quotes and dashes, 84 and 94, stay), and
//     the two bytes of UTF-8's own form of them (C2 80 to C2 9F).
// A backslash stays as it is: the text a message window shows, names the
// engine has already written as \xHH among it, reads the same here.
// Everything else, Windows paths and the letters of UTF-8 and of the
// Windows code pages among it, is kept: a message without such bytes comes
// out unchanged.
std::string TerminalText(std::string_view text);

// Whether the system shows the byte c (0x80 to 0x9F) of its text as a
// control: on POSIX always (a terminal may take it for C1), on Windows
// where the system's code page has no character for it (message_line_*.cpp).
bool ShownAsControl(unsigned char c);

// The length of the well-formed UTF-8 character of two or more bytes that
// starts at s[i]; 0 when none starts there.
size_t Utf8Length(std::string_view s, size_t i);

}  // namespace shell
