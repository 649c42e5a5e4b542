// On Windows the program receives one raw command line and splits it
// itself; /S, the switch installers take for a silent run, asks for one.
#include <windows.h>

#include "command_line.h"

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  return SplitCommandLine(GetCommandLineA());
}

bool IsSystemSilentOption(std::string_view argument) { return argument == "/S"; }
