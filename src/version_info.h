// tarnwick --version: the program's version (the VERSION file, read by
// CMake) and the companion library's, as its DZ_Version reports it, each on
// a line of standard output:
//
//   tarnwick 1.0.0
//   libDelZip179.so 179
//
// It opens no window and writes no log. On Windows stdout is in text mode,
// so the lines end in CR LF there.
#pragma once

#include <string>
#include <string_view>

// The first argument that asks for the versions.
inline constexpr std::string_view kVersionOption = "--version";

// The program's version, "MAJOR.MINOR.PATCH".
const char* ProgramVersion();

// Writes both versions, looking for the library as an add does
// (dll_directory first, else the program's own folder, then the system's
// search). Returns the exit code: 0, or 1 when the library is not found or
// cannot be used, which the second line then says instead of its version.
int ShowVersion(const std::string& dll_directory);
