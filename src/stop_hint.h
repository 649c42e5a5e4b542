// What to do about a failure that stopped an install run. The error box
// keeps its short text ("File not found."); beside it, standard error and
// the check name the file that failed and the likely cause, from what the
// run was given and what is there.
#pragma once

#include <string>

#include "io_error.h"
#include "prog2.h"

// "<path>: <cause and remedy>" for the failure e of run: a folder argument
// without its trailing separator (the names then run together), a script
// that is missing or is a folder, another install holding the log, a game
// folder this user cannot write, a log that is not a plain file.
std::string StopHint(const InstallRun& run, const EInOutError& e);
