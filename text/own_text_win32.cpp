// On Windows the program's own text goes through UTF-16 to the ANSI code
// page, which the A functions of the window shell and the console take.
#include <windows.h>

#include <string>
#include <utility>

#include "own_text.h"

// Converts UTF-8 to the ANSI code page by way of UTF-16, calling each API once to measure and
// again to fill. SystemTextOfLine is strict: malformed input stays as it is, and lost characters
// are reported. OwnText lets Windows substitute and reports nothing. Both fall back to the input
// bytes when measuring fails.
bool SystemTextOfLine(std::string_view utf8, std::string* out) {
  out->assign(utf8);
  const int length = static_cast<int>(utf8.size());
  // With UTF-8 as the code page, WideCharToMultiByte rejects the default character and flag
  // arguments used below.
  if (utf8.empty() || GetACP() == CP_UTF8) return true;
  const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (wide_length <= 0) return true;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), wide_length);
  BOOL lacking = FALSE;
  // Without best fit, code page 1252 gives '?' for ő instead of o, and lacking is set.
  const int ansi_length =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, nullptr, 0, "?", &lacking);
  if (ansi_length <= 0) return true;
  std::string ansi(static_cast<size_t>(ansi_length), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, ansi.data(), ansi_length, "?",
                      &lacking);
  *out = std::move(ansi);
  return !lacking;
}

std::string OwnText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::string(utf8);
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wide_length);
  const int ansi_length = WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (ansi_length <= 0) return std::string(utf8);
  std::string ansi(static_cast<size_t>(ansi_length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, ansi.data(), ansi_length, nullptr, nullptr);
  return ansi;
}
