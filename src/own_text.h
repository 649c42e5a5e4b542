// The program's own words (the end-of-run message, the labels a check
// prints) are written in UTF-8 in the sources. The window shells and the
// console take the system's text: UTF-8 here, the ANSI code page on Windows,
// where the messages' paths and script lines are in that code page too.
#pragma once

#include <string>
#include <string_view>

// A line of a UTF-16 script (which the script reader gives in UTF-8) as
// the system's text, into *out: on Windows in the ANSI code page, where
// names, the log and the messages are. True when every character has its
// place there, so that *out names what the line names; false when one
// lacks it: *out then holds '?' for each such character (no name on Windows
// can hold one, so it is never taken for a letter), for the log and the
// messages only. Elsewhere, and for text that is no UTF-8, *out is the line
// as it is.
bool SystemTextOfLine(std::string_view utf8, std::string* out);

// utf8 as the system's text. On Windows a letter the ANSI code page lacks
// becomes '?'; elsewhere the text is returned as it is.
std::string OwnText(std::string_view utf8);
