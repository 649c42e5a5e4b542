// Standard output for the program's own commands (--check, --version).
#pragma once

// Makes stdout reach the console the program was started from. A Windows
// program of the windowed subsystem started from a command prompt has no
// standard output of its own: it then writes to its parent's console, when
// there is one. Elsewhere, and when stdout is already a file or a pipe,
// nothing changes.
void UseParentConsoleForOutput();
