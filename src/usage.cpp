/*
 * Recognizes a request for help and prints the usage text to standard output, flushed before
 * returning.
 */
#include "usage.h"

#include <cstdio>
#include <string>

#include "console_output.h"
#include "own_text.h"

bool IsHelpOption(std::string_view argument) {
  return argument == "--help" || argument == "-h" || IsSystemHelpOption(argument);
}

int ShowUsage() {
  WriteOutput(stdout, OwnText(Hu::kUsage));
  std::fflush(stdout);
  return 0;
}
