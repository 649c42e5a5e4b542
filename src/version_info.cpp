/*
 * Gathers both version lines in one string, so the library lookup is over before anything is
 * printed.
 */
#include "version_info.h"

#include <cstdio>

#include "console_output.h"
#include "tarnwick_version.h"
#include "zipmaster.h"

const char* ProgramVersion() { return TARNWICK_VERSION; }

int ShowVersion(const std::string& dll_directory) {
  std::string text = std::string("tarnwick ") + ProgramVersion() + "\n";
  TZipMaster::LibraryInfo library = TZipMaster::Library(dll_directory);
  text += TZipMaster::kDllName;
  // A library found but reporting version 0 takes the next branch, which gives `where`, and
  // returns 1.
  if (library.version > 0) {
    text += " " + std::to_string(library.version);
  } else if (library.found) {
    text += ": cannot be used: " + library.where;
  } else {
    text += ": not found";
  }
  text += "\n";
  WriteOutput(stdout, text);
  std::fflush(stdout);
  return library.version > 0 ? 0 : 1;
}
