// The program's side of the window module (window_module.h): loaded from
// the program's own folder, never from the current folder or the system's
// library path, and never released, since the shell it opens lives until the
// process ends. Where the environment names no display it is not loaded
// at all. A module that is missing or cannot be used leaves the run
// headless, as a display that cannot be opened does, and the user is told
// why on standard error.

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "message_line.h"
#include "os.h"
#include "own_text.h"
#include "shell.h"
#include "window_module.h"

namespace shell {
namespace {

// The module's entry point; null, with *why filled, when it cannot be had.
OpenWindowEntry LoadWindowModule(std::string* why) {
  const std::string folder = zipcore::ExecutableFolder();
  if (folder.empty()) {
    *why = "the program's folder is unknown";
    return nullptr;
  }
  const std::string path = folder + "/" + kWindowModuleName;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    *why = error != nullptr ? error : path + " does not load";
    return nullptr;
  }
  auto entry = zipcore::AsFunction<OpenWindowEntry>(::dlsym(module, kWindowModuleEntry));
  if (entry == nullptr) {
    *why = path + " has no " + kWindowModuleEntry;
    ::dlclose(module);
  }
  return entry;
}

// On X11 and Wayland a display is named in the environment.
bool DisplayMayBeThere() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Shell> OpenDesktopShell(const std::string& title) {
  if (!DisplayMayBeThere()) return nullptr;
  std::string why;
  Shell* opened = nullptr;
  if (OpenWindowEntry entry = LoadWindowModule(&why)) {
    if (entry(kWindowModuleVersion, title.c_str(), &opened)) return std::unique_ptr<Shell>(opened);
    why = OwnText(Hu::kWindowModuleVersion, {kWindowModuleName, kWindowModuleVersion});
  }
  WriteMessageLine(title, OwnText(Hu::kNoWindow, {why}));
  return nullptr;
}

}  // namespace shell
