// The message line's system side on Windows, where the program's text is in
// the system's code page (ANSI): there the bytes 0x80 to 0x9F are mostly
// letters and punctuation (Windows-1250's „ ” – …), which a console shows as
// such; only a byte the code page has no character for, or maps to a C1
// control, is escaped.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "message_line.h"

namespace shell {

bool ErrorIsTerminal() {
  static const bool terminal = _isatty(_fileno(stderr)) != 0;
  return terminal;
}

bool ShownAsControl(unsigned char c) {
  const char byte = static_cast<char>(c);
  wchar_t wide = 0;
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) != 1) return true;
  return wide >= 0x80 && wide <= 0x9F;
}

}  // namespace shell
