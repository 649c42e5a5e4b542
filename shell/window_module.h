// On X11 the FLTK shell (shell_fltk.cpp) is a module of its own,
// libtarnwick-window.so beside the program, with FLTK and the X11 client
// libraries behind it: the program loads it (window_loader_posix.cpp) only
// when a display may be there, so a run without one loads no window
// library at all. This is what the two sides agree on.
#pragma once

#include "shell.h"

namespace shell {

// The module's file name, looked for in the program's own folder only.
inline constexpr char kWindowModuleName[] = "libtarnwick-window.so";

// The module's one export, and its type.
inline constexpr char kWindowModuleEntry[] = "tarnwick_open_window";
using OpenWindowEntry = bool (*)(const char* version, const char* title, Shell** opened);

// The version both sides are built from: a module of another version may
// see the Shell interface differently, and is not used.
inline constexpr char kWindowModuleVersion[] = TARNWICK_WINDOW_VERSION;

}  // namespace shell

// The export: returns false, doing nothing, when version is not the
// module's own; otherwise true, with *opened the FLTK shell labelled title
// (the caller owns it) or null when no display can be opened.
extern "C" __attribute__((visibility("default"))) bool tarnwick_open_window(const char* version, const char* title,
                                                                            shell::Shell** opened);
