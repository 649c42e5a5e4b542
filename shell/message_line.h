// How every shell echoes a message to standard error, so that a user who
// started the program from a terminal (and a test) can read what a window
// showed or would have shown.
#pragma once

#include <string>

namespace shell {

// Writes "<title>: <text>" as one line to standard error and flushes it;
// line breaks inside text become spaces.
void WriteMessageLine(const std::string& title, const std::string& text);

}  // namespace shell
