// The program entry: the application object (here the window shell), the
// main window built from its stored definition, and the run on its first
// activation. An error that stops the run is shown in the error box.
//
// Exit code: 0 when the run finished and the log holds no "HIBA" entry, 2
// when it finished with one or more, 1 when an I/O failure stopped it.

#include <exception>

#include "command_line.h"
#include "form1.h"
#include "io_error.h"
#include "prog2.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  SetParams(SplitCommandLine(GetCommandLineA()));
#else
  SetParams({argv, argv + argc});
#endif

  auto application = shell::OpenShell("QUILLMARSH APPLICATION");
  TForm1 form(*application, kForm1Definition);
  Form1 = &form;
  bool stopped = false;
  application->Run([&] {
    try {
      form.start(&form);
    } catch (const std::exception& e) {
      stopped = true;
      application->ShowErrorBox(ErrorBoxText(e.what()));
    }
  });
  Form1 = nullptr;
  if (stopped) return 1;
  return ErrorEntryCount > 0 ? 2 : 0;
}
