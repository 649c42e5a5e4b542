// The program entry: the application object (here the window shell), the
// main window built from its stored definition, and the run on its first
// activation. An error that stops the run is shown in the error box.
//
// Exit code: 0 when the run finished and the log holds no "HIBA" entry, 2
// when it finished with one or more, 1 when an I/O failure stopped it. An
// uninstall (--uninstall before the script's name) runs the same way, and
// so does a silent run (--silent), without any window.
//
// A first argument that names one of the program's own commands (no script
// is called so) runs that command instead, without the window or the log;
// any other first argument is the script's name.

#include <cstdio>
#include <exception>
#include <string>

#include "check_run.h"
#include "command_line.h"
#include "console_output.h"
#include "form1.h"
#include "io_error.h"
#include "prog2.h"
#include "run_report.h"
#include "stop_hint.h"
#include "usage.h"
#include "version_info.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Every add fills fresh buffers of the same sizes (its output buffer of
  // 8 MiB, its plan's lists). Keep freed memory for the next add instead of
  // handing it back to the system and faulting it in again (a quarter of
  // an add's time on a large package). Larger blocks, made once per package
  // (the close's keep record and records map, tens of megabytes at 200,000
  // entries), are mapped by themselves and handed back when freed: kept,
  // they would stay in the heap for the rest of the run and, beside its
  // holes, push its peak up by as much again.
  mallopt(M_MMAP_THRESHOLD, 12 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  SetParams(ProgramArguments(argc, argv));
  // The program's own commands print to standard output, without a window.
  const std::string command = ParamStr(1);
  const RunArguments arguments = ParseRunArguments();
  if (arguments.check || command == kVersionOption || IsHelpOption(command)) {
    UseParentConsoleForOutput();
    if (IsHelpOption(command)) return ShowUsage();
    if (command == kVersionOption) return ShowVersion(kForm1Definition.ZipMaster.DLLDirectory);
    return RunCheck(arguments, stdout);
  }

  const std::string title = "QUILLMARSH APPLICATION";
  // A silent run shows no window: a translator's own installer may run it.
  auto application = arguments.silent ? shell::OpenHeadlessShell(title) : shell::OpenShell(title);
  TForm1 form(*application, arguments.uninstall ? UninstallForm1Definition() : kForm1Definition);
  bool stopped = false;
  application->Run([&] {
    try {
      form.start(&form);
    } catch (const EInOutError& e) {
      stopped = true;
      application->ShowErrorBox(ErrorBoxText(e.what()));
      // The box keeps its short text; the player who started the program
      // by a double-click sees no standard error, so the file and what to
      // do about it follow in a message window of their own.
      application->ShowZipMessage(TZipMessageKind::Information, StopHint(form.Run, e));
    } catch (const std::exception& e) {
      stopped = true;
      application->ShowErrorBox(ErrorBoxText(e.what()));
    }
  });
  if (!stopped) ReportEndOfRun(*application, title, form.Run);
  return ExitCodeFor(stopped, form.Run.ErrorEntryCount);
}
