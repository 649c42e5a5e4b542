// Picks the shell for this session. A desktop shell, once built (it
// defines TARNWICK_DESKTOP_SHELL), is tried first, and gives way to the
// headless one where no display may be there or it cannot open a window.
// Without one every session is headless.

#include "shell.h"

namespace shell {

#ifdef TARNWICK_DESKTOP_SHELL
// The desktop shell: shell_win32.cpp's on Windows, on X11 the window
// module's through window_loader_posix.cpp. Null when no window can be
// opened, and at once where no display may be there.
std::unique_ptr<Shell> OpenDesktopShell(const std::string& title);
#endif

std::unique_ptr<Shell> OpenShell(const std::string& title) {
#ifdef TARNWICK_DESKTOP_SHELL
  if (auto desktop = OpenDesktopShell(title)) return desktop;
#endif
  return OpenHeadlessShell(title);
}

}  // namespace shell
