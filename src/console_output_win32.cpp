// A windowed program started from a command prompt has no standard handles;
// its parent's console, if any, is attached and stdout reopened on it.
#include <windows.h>

#include <cstdio>

#include "console_output.h"

void UseParentConsoleForOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // no console: the output goes nowhere
  (void)std::freopen("CONOUT$", "w", stdout);
}
