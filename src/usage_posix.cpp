// On POSIX systems only the program's own options ask for the usage.
#include "usage.h"

bool IsSystemHelpOption(std::string_view /*argument*/) { return false; }
