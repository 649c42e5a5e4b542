// Picks the shell for this session. A desktop shell, once built (it
// defines TARNWICK_DESKTOP_SHELL), is tried whenever a display may be there,
// and gives way to the headless one when it cannot open a window. Without
// one every session is headless.

#include <cstdlib>

#include "shell.h"

namespace shell {

#ifdef TARNWICK_DESKTOP_SHELL
// The desktop shell: shell_win32.cpp's on Windows, on X11 the window
// module's through window_loader_posix.cpp. Null when no window can be
// opened.
std::unique_ptr<Shell> OpenDesktopShell(const std::string& title);

namespace {

// On X11 and Wayland a display is named in the environment; Windows always
// has a desktop, and the shell itself finds out whether it can be shown.
bool DisplayMayBeThere() {
#ifdef _WIN32
  return true;
#else
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
#endif
}

}  // namespace
#endif

std::unique_ptr<Shell> OpenShell(const std::string& title) {
#ifdef TARNWICK_DESKTOP_SHELL
  if (DisplayMayBeThere()) {
    if (auto desktop = OpenDesktopShell(title)) return desktop;
  }
#endif
  return OpenHeadlessShell(title);
}

}  // namespace shell
