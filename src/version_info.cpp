#include "version_info.h"

#include <cstdio>

#include "tarnwick_version.h"
#include "zipmaster.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";

// A program of the Windows subsystem started from a console has no
// standard output of its own: it then writes to its parent's console.
void WriteOut(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  bool console = false;
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr);
    console = true;
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (console) CloseHandle(out);
}
#else
constexpr const char* kLineEnd = "\n";

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
#endif

}  // namespace

const char* ProgramVersion() { return TARNWICK_VERSION; }

int ShowVersion(const std::string& dll_directory) {
  std::string text = std::string("tarnwick ") + ProgramVersion() + kLineEnd;
  TZipMaster::LibraryInfo library = TZipMaster::Library(dll_directory);
  text += TZipMaster::kDllName;
  if (library.version > 0) {
    text += " " + std::to_string(library.version);
  } else if (library.found) {
    text += ": cannot be used: " + library.where;
  } else {
    text += ": not found";
  }
  text += kLineEnd;
  WriteOut(text);
  return library.version > 0 ? 0 : 1;
}
