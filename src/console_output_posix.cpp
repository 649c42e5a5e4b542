// On POSIX systems stdout is always the one the program was started with.
#include "console_output.h"

void UseParentConsoleForOutput() {}
