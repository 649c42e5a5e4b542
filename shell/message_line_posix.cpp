// The message line's system side on POSIX.
#include <unistd.h>

#include <cstdio>

#include "message_line.h"

namespace shell {

bool ErrorIsTerminal() {
  static const bool terminal = isatty(fileno(stderr)) != 0;
  return terminal;
}

bool ShownAsControl(unsigned char) { return true; }

}  // namespace shell
