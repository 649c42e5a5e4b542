// On POSIX systems stdout is always the one the program was started with,
// and the system's text is what a terminal reads.
#include "console_output.h"

void UseParentConsoleForOutput() {}

void WriteOutput(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }
