// The unit prog2: the installer's main window and the install run it
// starts. The run's state lives in one InstallRun, which the window owns for
// the whole process.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "form_definition.h"
#include "install_log.h"
#include "package/uninstall_package.h"
#include "script_reader.h"
#include "shell.h"
#include "zipmaster.h"

// The install run: its state under the names the run has always used, the
// open script and log, and the handling of one line. What adds a file line,
// what gives a package back and what shows a refusal come from outside (the
// window's zip component and shell), so that the run can be driven without
// them, and a check run (check_run.h) handles the lines as the install does,
// without the log. An uninstall is the same run over the same script with
// Uninstall set: its package lines give their packages back, and its file
// lines are passed over.
class InstallRun {
 public:
  // Adds the files that spec names below root_dir to the package; returns
  // how many it added, 0 when it reported an error or added nothing.
  using AddLine = std::function<int(const std::string& root_dir, const std::string& spec,
                                    const std::string& package_path)>;
  // Shows a message about a refused package line.
  using ShowRefusal = std::function<void(const std::string& text)>;
  // Gives the package back as it was before the first install that changed
  // it (reached below root_dir's guard), or finds nothing of ours in it to
  // give back; kRefused when it reported why not.
  using UninstallLine = std::function<UninstallResult(const std::string& root_dir, const std::string& package_path)>;

  // What became of the package's session (the adds that wait for its
  // close, which writes the package's directory): whether it is still
  // open, and whether adds made in it were undone since the last call (the
  // close could not be written, and the package is as before them).
  struct SessionNews {
    bool open = false;
    bool undone = false;
  };
  // leave: the run leaves the package; its session is closed first.
  using SettleSession = std::function<SessionNews(bool leave)>;

  InstallRun(AddLine add_line, ShowRefusal show_refusal, UninstallLine uninstall_line = {}, SettleSession settle = {})
      : add_line_(std::move(add_line)),
        show_refusal_(std::move(show_refusal)),
        uninstall_line_(std::move(uninstall_line)),
        settle_(std::move(settle)) {}

  std::string ScriptName;    // argument 1: the script, in the source folder
  std::string TargetDir;     // argument 2: the game's folder, with its trailing separator
  std::string SourceSubdir;  // argument 3: the source sub-folder of TargetDir, likewise
  std::string CurrentLine;   // the script line being handled
  std::string PackagePath;   // TargetDir + the name of the latest package line
  std::string CurrentSpec;   // the file line handed to the zip component
  bool PackageOk = false;    // the latest package line named an existing file
  bool Uninstall = false;    // package lines give their packages back (needs UninstallLine)
  int ErrorEntryCount = 0;   // "HIBA" entries of the lines handled so far
  // What the lines handled so far installed: file lines, files, and the
  // packages they went into (by PackagePath).
  int InstalledLineCount = 0;
  std::uint64_t FilesAdded = 0;
  std::set<std::string> PackagesWritten;
  std::uint64_t LineFiles = 0;  // the files the latest file line added
  // An uninstall's packages given back, and those that held nothing of ours
  // to give back.
  int PackagesRestored = 0;
  int PackagesUntouched = 0;
  // The packages another program held open when the run began (as
  // PackagePath names them): the run then changed nothing.
  std::vector<std::string> HeldPackages;
  // The package lines that found their package and those that found none
  // (refused ones are neither), and the name of the first that found none.
  int PackagesFound = 0;
  int PackagesNotFound = 0;
  std::string MissingPackageName;
  // Not one package the script names is there, though it names some: the
  // pack was unpacked outside the game's folder.
  bool NoPackageFound() const { return PackagesFound == 0 && PackagesNotFound > 0; }

  ScriptReader script_file;
  InstallLog log_file;

  // The script (TargetDir + SourceSubdir + ScriptName) and the log in
  // TargetDir, as this file system finds them.
  std::string ScriptPath() const;
  std::string LogPath() const;

  // Reads the open script to its end: each line becomes CurrentLine, and
  // each is called after it with the bytes of the script handled so far and
  // the script's size when it was opened. Then closes the script.
  void ForEachLine(const std::function<void(std::uint64_t handled, std::uint64_t size)>& each);

  // The packages of the script that the run would write (in an install,
  // those with a file line under them; in an uninstall, every one) and that
  // another program holds open: the game, still running, reading them. A
  // pass over the script's package lines, with the checks the run makes
  // (a package refused or missing is the run's to report).
  std::vector<std::string> FindHeldPackages() const;
  // Keeps the held packages in HeldPackages, each counted as a HIBA entry;
  // RefuseHeld also logs each as the reason the run changed nothing.
  void NoteHeld(std::vector<std::string> held);
  void RefuseHeld(std::vector<std::string> held);

  // Handles CurrentLine: a package line (`!` + name) selects or misses a
  // package; a file line under a selected package is added to it; anything
  // else, and an empty line, leaves no trace. In an uninstall a package line
  // gives its package back, the first time the script names it (by
  // PackageIdentity): a later line naming it leaves no trace, whatever the
  // first one came to. Counts a HIBA entry and returns what the log
  // records; writes nothing itself.
  LogEntry HandleLine();
  // A file line as the log shows it: TargetDir + SourceSubdir + the line
  // with its password masked.
  std::string LoggedFileLine() const;
  // PackagePath as the log and the messages show it.
  std::string LoggedPackagePath() const;
  // The path the line's entry names: LoggedFileLine for a file line's,
  // LoggedPackagePath for a package's.
  std::string LoggedPath(LogEntry entry) const;
  // Handles CurrentLine and writes its log entry. A package line first
  // leaves the package before it (LeavePackage).
  void ProcessLine();
  // Closes the package's session, as the run leaves the package (at a
  // package line, at the end of the script). Should the close have undone
  // the session's adds instead, their lines are logged (written anew) and
  // counted as failed.
  void LeavePackage();

 private:
  // The next line of script into *line. A UTF-16 script's line is taken in
  // the system's text (SystemTextOfLine); where a character has no place
  // there, *line stays as read, to find its files, and *shown gets the
  // line as the log shows it (otherwise it is left empty).
  static void ReadScriptLine(ScriptReader& script, std::string* line, std::string* shown);
  LogEntry PackageMissing();
  LogEntry UninstallSelected();

  AddLine add_line_;
  ShowRefusal show_refusal_;
  UninstallLine uninstall_line_;
  SettleSession settle_;
  std::set<std::string> packages_handled_;  // by PackageIdentity, in an uninstall
  std::string shown_line_;     // CurrentLine as the log shows it, when not CurrentLine itself
  std::string shown_package_;  // likewise PackagePath
  // The package's file lines logged since the first that waits for its
  // session's close, from where that one starts in the log.
  struct LoggedLine {
    std::string path;
    bool waits = false;  // installed in the open session
    bool installed = false;
    std::uint64_t files = 0;
  };
  std::vector<LoggedLine> waiting_;
  std::uint64_t waiting_at_ = 0;
  // Takes what became of the session (leave: the run leaves the package).
  SessionNews Settle(bool leave);
  void LogFileLine(bool installed);
};

struct TForm1Definition;  // the stored window definition (form1.h)

// The main window, seen through the window shell. It owns the zip
// component; its first activation runs start.
class TForm1 {
 public:
  // Builds the window (hidden) through shell and sets up ZipMaster, with the
  // shell as the component's host.
  TForm1(shell::Shell& shell, const TForm1Definition& definition);

  shell::ImageDefinition Image1;
  TZipMaster ZipMaster;
  // The run, with the component and the shell as what adds and what shows.
  InstallRun Run;

  // The activation handler: moves the window to the top-left corner, takes
  // the arguments, and when a script is named runs it into the packages (or,
  // with --uninstall, gives its packages back) and the log; then closes the
  // window. Sender is the window that was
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
