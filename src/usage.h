// tarnwick --help (also -h, and /? on Windows): how the program is run, in
// Hungarian and in English, on standard output. Like --version it opens no
// window and writes no log.
#pragma once

#include <string_view>

// Whether a first argument asks for the usage. Only exactly these do; any
// other first argument is a script's name (--Help, -help.txt).
bool IsHelpOption(std::string_view argument);
// The system's own way of asking, taken besides --help and -h: /? on
// Windows, none elsewhere (usage_win32.cpp, usage_posix.cpp).
bool IsSystemHelpOption(std::string_view argument);

// Writes the usage and returns the exit code, 0.
int ShowUsage();
