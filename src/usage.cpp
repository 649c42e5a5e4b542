#include "usage.h"

#include <cstdio>
#include <string>

#include "console_output.h"
#include "own_text.h"

bool IsHelpOption(std::string_view argument) {
#ifdef _WIN32
  if (argument == "/?") return true;  // the Windows way of asking
#endif
  return argument == "--help" || argument == "-h";
}

int ShowUsage() {
  WriteOutput(stdout, OwnText(Hu::kUsage));
  std::fflush(stdout);
  return 0;
}
