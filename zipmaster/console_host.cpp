// Until the window exists, the component's messages go to standard error.
#include <cstdio>

#include "zip_host.h"

void ConsoleZipHost::ShowZipMessage(TZipMessageKind, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption_.c_str(), text.c_str());
  std::fflush(stderr);
}
