// The unit prog2: the installer's main window and the install run it
// starts. The run's state is plain globals that live for the whole process.
#pragma once

#include <string>

#include "form_definition.h"
#include "package/zip_settings.h"
#include "shell.h"
#include "zipmaster.h"

// What the stored window definition holds: the window with its picture, and
// the zip component's settings.
struct TForm1Definition {
  shell::FormDefinition form;
  ZipMasterSettings ZipMaster;
};

// The main window, seen through the window shell. It owns the zip
// component; its first activation runs start.
class TForm1 {
 public:
  // Builds the window (hidden) through shell and sets up ZipMaster, with the
  // shell as the component's host.
  TForm1(shell::Shell& shell, const TForm1Definition& definition);

  shell::ImageDefinition Image1;
  TZipMaster ZipMaster;

  // The activation handler: moves the window to the top-left corner, takes
  // the arguments, and when a script is named runs it into the packages and
  // the log; then closes the window. Sender is the window that was
  // activated. Throws EInOutError when a file operation on the script or the
  // log fails; the window then stays open.
  void start(TForm1* Sender);

  void SetTop(int top) { shell_.SetWindowTop(top); }
  void SetLeft(int left) { shell_.SetWindowLeft(left); }
  void Close() { shell_.CloseMainWindow(); }
  shell::Shell& Shell() { return shell_; }

 private:
  shell::Shell& shell_;
};

// The main window, set by the program entry while the window exists.
extern TForm1* Form1;

// The run state.
extern std::string ScriptName;    // argument 1: the script, in the source folder
extern std::string TargetDir;     // argument 2: the game's folder, with its trailing separator
extern std::string SourceSubdir;  // argument 3: the source sub-folder of TargetDir, likewise
extern std::string CurrentLine;   // the script line being handled
extern std::string PackagePath;   // TargetDir + the name of the latest package line
extern std::string CurrentSpec;   // the file line handed to the zip component
extern bool PackageOk;            // the latest package line named an existing file
extern int ErrorEntryCount;       // "HIBA" entries written to the log so far

// Handles CurrentLine: a package line (`!` + name) selects or misses a
// package; a file line under a selected package is added to it; anything
// else, and an empty line, leaves no trace. Writes the line's log entry.
void ProcessLine();
