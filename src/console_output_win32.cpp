// A windowed program started from a command prompt has no standard handles;
// its parent's console, if any, is attached and stdout reopened on it. What
// goes to a console is written in UTF-16, so that the console shows the
// letters of the ANSI code page's text whatever its own code page.
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "console_output.h"

namespace {

// The parent's console, once attached: stdout's stream may not reach it.
HANDLE parent_console = INVALID_HANDLE_VALUE;

}  // namespace

void UseParentConsoleForOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // no console: the output goes nowhere
  parent_console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  (void)std::freopen("CONOUT$", "w", stdout);
}

void WriteOutput(std::FILE* out, std::string_view text) {
  HANDLE handle = out == stdout && parent_console != INVALID_HANDLE_VALUE
                      ? parent_console
                      : reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (text.empty() || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    std::fwrite(text.data(), 1, text.size(), out);
    return;
  }
  std::fflush(out);  // what went out through the stream first stays first
  const int length = static_cast<int>(text.size());
  std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), static_cast<int>(wide.size()));
  // A console ends a line at "\n" as it is.
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
    done += written;
  }
}

std::string ConsoleLetters(std::string line) { return line; }

std::string ConsoleEntryName(const std::string& name, bool /*utf8_flag*/, zipcore::CodePage /*page*/) { return name; }
