// On POSIX systems the program's own text is UTF-8 as written.
#include "own_text.h"

std::string OwnText(std::string_view utf8) { return std::string(utf8); }
