// On POSIX systems the shell has split the command line: the arguments are
// taken as they come, and only the program's own options are taken.
#include "command_line.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool IsSystemSilentOption(std::string_view /*argument*/) { return false; }
