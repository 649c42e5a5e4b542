// On Windows /? asks for the usage too, as it does of the system's own
// programs.
#include "usage.h"

bool IsSystemHelpOption(std::string_view argument) { return argument == "/?"; }
