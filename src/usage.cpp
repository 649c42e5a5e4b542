#include "usage.h"

#include <cstdio>
#include <string>

#include "own_text.h"

bool IsHelpOption(std::string_view argument) {
#ifdef _WIN32
  if (argument == "/?") return true;  // the Windows way of asking
#endif
  return argument == "--help" || argument == "-h";
}

int ShowUsage() {
  const std::string text = OwnText(Hu::kUsage);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
