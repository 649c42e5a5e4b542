// The program's own words (the end-of-run message, the labels a check
// prints) are written in UTF-8 in the sources. The window shells and the
// console take the system's text: UTF-8 here, the ANSI code page on Windows,
// where the messages' paths and script lines are in that code page too.
#pragma once

#include <string>
#include <string_view>

// utf8 as the system's text. On Windows a letter the ANSI code page lacks
// becomes '?'; elsewhere the text is returned as it is.
std::string OwnText(std::string_view utf8);
