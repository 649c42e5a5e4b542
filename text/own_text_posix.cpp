// On POSIX systems the program's own text is UTF-8 as written.
#include "own_text.h"

bool SystemTextOfLine(std::string_view utf8, std::string* out) {
  out->assign(utf8);
  return true;
}

std::string OwnText(std::string_view utf8) { return std::string(utf8); }
