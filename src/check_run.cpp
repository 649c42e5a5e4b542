// The check run. It is the install run with two things swapped: the zip
// component plans instead of adding (TZipMaster::DryRun, the library's
// DZ_Plan; for an uninstall DZ_PlanRestore), and what the install would
// write to its log and show in its windows is printed instead. Every verdict comes from the install's own
// code: InstallRun::HandleLine for the lines, the component and the library
// for the adds, InstallLog for the log.
#include "check_run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "console_output.h"
#include "entry_names.h"
#include "form1.h"
#include "install_log.h"
#include "io_error.h"
#include "message_line.h"
#include "names.h"
#include "os.h"
#include "package/add_file_line.h"
#include "package/uninstall_package.h"
#include "own_text.h"
#include "package_file.h"
#include "prog2.h"
#include "run_report.h"
#include "script_line.h"
#include "script_reader.h"
#include "stop_hint.h"
#include "zipmaster.h"

namespace {

// "1 file", "2 files".
std::string Count(uint64_t n, const std::string& what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// A line of the report as a terminal may show it: the control bytes a
// pack's names and lines may bring escaped (shell::TerminalText), in the
// letters the console reads (ConsoleLetters).
std::string ReportText(std::string_view text) { return ConsoleLetters(shell::TerminalText(text)); }

// Keeps what the zip component would show in its windows, for the line
// being checked.
class CollectingHost : public TZipHost {
 public:
  void ShowZipMessage(TZipMessageKind, const std::string& text) override { messages.push_back(text); }
  void SetBusyCursor(bool) override {}
  void ProcessMessages() override {}

  std::vector<std::string> messages;
};

class Check {
 public:
  Check(std::FILE* out, bool uninstall)
      : out_(out),
        zip_(host_, kForm1Definition.ZipMaster),
        run_([this](const std::string& root_dir, const std::string& spec,
                    const std::string& package_path) { return AddFileLine(zip_, root_dir, spec, package_path); },
             [this](const std::string& text) { host_.messages.push_back(text); },
             [this](const std::string& root_dir, const std::string& package_path) {
               return UninstallPackage(zip_, root_dir, package_path);
             }),
        what_(uninstall ? "uninstall" : "install") {
    zip_.DryRun = true;
    run_.Uninstall = uninstall;
  }

  int Run(const std::string& script_name, const std::string& target_dir, const std::string& source_subdir);

 private:
  // The summary, the end message and the exit code that end the report (an
  // I/O failure stopped the run or not); returns that code.
  int Verdict(bool stopped);

  // One line of the report, as a terminal may show it (names and script
  // lines come from the pack); Detail indents it under its script line.
  void Print(const std::string& text) const {
    std::string line = ReportText(text);
    line.push_back('\n');
    WriteOutput(out_, line);
  }
  void Detail(const std::string& text) const { Print("  " + text); }

  void CheckLine();
  void ShowFiles();
  // The line's entry as the log would hold it, line by line.
  void ShowLogEntry(LogEntry entry, const std::string& path) const;
  // The common mistakes a line shows.
  void ShowNotes(const ScriptLine& line, LogEntry entry) const;
  // A note when path, as written, names an existing file only in another
  // letter case or encoding.
  void NoteSpelling(const std::string& path) const;
  void Summary() const;

  std::FILE* out_;
  CollectingHost host_;
  TZipMaster zip_;
  InstallRun run_;
  const std::string what_;  // the run checked: "install" or "uninstall"

  uint64_t line_ = 0;  // the script line being checked, from 1
  uint64_t package_lines_ = 0;
  uint64_t file_lines_ = 0;
  uint64_t files_ = 0;  // files the install would write
  uint64_t bytes_ = 0;
  uint64_t held_ = 0;   // files the packages already hold as the install would write them
  uint64_t restores_ = 0;       // packages an uninstall would give back
  uint64_t restore_bytes_ = 0;  // and the bytes it would write back
  bool seen_package_ = false;
  // For each package (by PackageIdentity): the entries that earlier lines add, by
  // their names with case folded: the line and the name as added.
  std::map<std::string, std::map<std::string, std::pair<uint64_t, std::string>>> added_;
  std::set<std::string> undo_noted_;
  std::set<std::string> unread_noted_;  // packages whose names fit no code page, noted
};

int Check::Run(const std::string& script_name, const std::string& target_dir, const std::string& source_subdir) {
  if (script_name.empty()) {
    Print("No script is named: an " + what_ + " without one does nothing.");
    Print("exit code 0");
    return 0;
  }
  run_.ScriptName = script_name;
  run_.TargetDir = target_dir;
  run_.SourceSubdir = source_subdir;
  Print("Checking " + std::string(run_.Uninstall ? "the uninstall of " : "") + target_dir + source_subdir +
        script_name + " (nothing is written)");
  const char* step = "opening the script";
  try {
    run_.script_file.Open(run_.ScriptPath());
    step = "creating the log";
    InstallLog::CheckCreate(run_.LogPath());
    step = "reading the script";
    if (std::vector<std::string> held = run_.FindHeldPackages(); !held.empty()) {
      // As the run: nothing is written while the game reads a package.
      run_.script_file.Close();
      for (const std::string& path : held) {
        Print("held open: " + path);
        Detail("the game or another program has it open: the " + what_ +
               " would write no package at all until it is closed");
        ShowLogEntry(LogEntry::kPackageHeld, path);
      }
      run_.NoteHeld(std::move(held));
    } else {
      bool first = true;
      run_.ForEachLine([&](uint64_t, uint64_t) {
        if (first) Print(std::string("script encoding: ") + ScriptReader::EncodingName(run_.script_file.encoding()));
        first = false;
        CheckLine();
      });
    }
  } catch (const EInOutError& e) {
    Print(std::string("stopped ") + step + ": " + ErrorBoxText(e.what()));
    Print("why: " + StopHint(run_, e));
    return Verdict(true);
  } catch (const std::exception& e) {
    Print(std::string("stopped ") + step + ": " + ErrorBoxText(e.what()));
    return Verdict(true);
  }
  return Verdict(false);
}

int Check::Verdict(bool stopped) {
  Summary();
  const int code = ExitCodeFor(stopped, run_.ErrorEntryCount);
  if (code == 2) Print("end message: " + EndNotice(run_));
  const std::string what = code == 1   ? "would stop there"
                           : code == 2 ? "would finish with HIBA entries in its log"
                                       : "would finish with no HIBA entry in its log";
  Print("exit code " + std::to_string(code) + ": the " + what_ + " " + what);
  return code;
}

void Check::CheckLine() {
  ++line_;
  const std::string written = run_.CurrentLine;
  const ScriptLine line = ClassifyLine(written);
  const bool package_line = line.kind == ScriptLine::Kind::kPackage;
  host_.messages.clear();
  const LogEntry entry = run_.HandleLine();
  if (line.kind == ScriptLine::Kind::kEmpty) return;

  Print("line " + std::to_string(line_) + ": " + (package_line ? written : MaskPassword(written)));
  for (const std::string& message : host_.messages) Detail("message: " + message);
  switch (entry) {
    case LogEntry::kNone:
      if (run_.Uninstall) {
        Detail("passed over: an uninstall leaves file lines alone");
      } else {
        Detail(seen_package_ ? "skipped: no package is selected (the one above is missing or refused)"
                             : "ignored: no package line comes before it");
      }
      break;
    case LogEntry::kPackageSelected: break;
    case LogEntry::kPackageMissing:
      if (run_.Uninstall) {
        Detail(host_.messages.empty() ? "no such file: nothing to give back" : "refused: it is not given back");
      } else {
        Detail(host_.messages.empty() ? "no such file: the file lines under it are skipped"
                                      : "refused: the file lines under it are skipped");
      }
      break;
    case LogEntry::kPackageRestored: {
      const TZipRestorePlan& plan = zip_.PlannedRestore();
      if (plan.Pending) {
        Detail("give back: an earlier run was cut short here; the uninstall finishes it first, and only then "
               "tells whether the package can be given back");
      } else {
        Detail("give back: " + Count(plan.BytesWritten, "byte") + " written back, to its original " +
               Count(plan.OriginalSize, "byte"));
      }
      ++restores_;
      restore_bytes_ += plan.BytesWritten;
      break;
    }
    case LogEntry::kPackageUntouched:
      Detail("nothing to give back: it holds nothing of this installer's (no record of an install, no trace of "
             "an add), so the uninstall leaves it as it is and counts it as done");
      break;
    case LogEntry::kPackageRepeated:
      Detail("skipped: a line above names this package, and the uninstall handles it once");
      break;
    case LogEntry::kFileInstalled:
    case LogEntry::kFileFailed: ShowFiles(); break;
    case LogEntry::kPackageHeld: break;  // only before the lines
  }
  ShowLogEntry(entry, run_.LoggedPath(entry));
  ShowNotes(line, entry);
  if (package_line) {
    ++package_lines_;
    seen_package_ = true;
  } else if (entry != LogEntry::kNone) {
    ++file_lines_;
  }
}

// The files the line's add would write, as the component planned them.
// Each line is planned against the package as it stands: an entry that an
// earlier line adds is shown replaced, as the install will find it.
void Check::ShowFiles() {
  const std::string package = PackageIdentity(run_.PackagePath, run_.TargetDir + run_.SourceSubdir);
  if (zip_.UndoPending() && undo_noted_.insert(package).second) {
    Detail("note: an earlier add to this package was cut short; the install finishes it first, and this check "
           "judges the lines against the package as that leaves it");
  }
  const auto& planned = zip_.Planned();
  const bool unread = std::any_of(planned.begin(), planned.end(), [](const TZipPlannedFile& f) {
    return f.CodePage == zipcore::CodePage::kNone;
  });
  if (unread && unread_noted_.insert(package).second) {
    Detail("note: the package's names without the UTF-8 flag fit no code page cleanly (Windows-1250, DOS 852 "
           "or 437), so they are matched only as their bytes: a file may go in beside an entry that spells its "
           "name in another code page");
  }
  auto& added = added_[package];
  for (const TZipPlannedFile& f : planned) {
    const std::string name = ConsoleEntryName(f.FileName, f.Utf8, f.CodePage);
    std::string what = (f.Held ? "installed " : f.Replaces ? "replace " : "new ") + name;
    if (!f.Replaces) {
      auto [earlier, fresh] = added.try_emplace(zipcore::MatchKey(f.FileName, f.Utf8, f.CodePage), line_, name);
      if (!fresh) {
        what = "replace " + earlier->second.second + " (added by line " + std::to_string(earlier->second.first) + ")";
        earlier->second.first = line_;
      }
    }
    Detail(what + ": " + (f.Stored ? "stored" : "compressed") + (f.Encrypted ? ", encrypted" : "") + ", " +
           Count(f.Size, "byte"));
    if (f.Held) {
      ++held_;
    } else {
      ++files_;
      bytes_ += f.Size;
    }
  }
}

void Check::ShowLogEntry(LogEntry entry, const std::string& path) const {
  for (const InstallLog::EntryLine& line : InstallLog::EntryLines(entry, path)) {
    if (line.label.empty() && line.value.empty()) {
      Detail("log:");
    } else {
      Detail("log: " + OwnText(zipcore::Utf8FromCp1250(line.label)) + line.value);
    }
  }
}

void Check::ShowNotes(const ScriptLine& line, LogEntry entry) const {
  if (line.blanks_only) {
    Detail("note: this line holds only blanks, so it is no empty line: the install hands it on as a file line; "
           "delete the blanks");
    return;
  }
  const bool package_line = line.kind == ScriptLine::Kind::kPackage;
  if (line.name_ends_in_blank) {
    Detail("note: the package name ends in a blank, which is part of the name: \"!" + std::string(line.text) + "\"");
  }
  if (line.doubled_separator) Detail("note: a separator is doubled (\\\\ or //); one is enough");
  if (line.looks_like_comment) {
    Detail(std::string("note: a script has no comments: this line is a ") + (package_line ? "package" : "file") +
           " line like any other");
  }
  if (entry == LogEntry::kPackageSelected || entry == LogEntry::kPackageRestored) NoteSpelling(run_.PackagePath);
  if (IsFileLineEntry(entry)) {
    std::string spec = line.spec.spec;
    if (zipcore::HasWildcards(spec)) {  // the folder part names one folder
      const size_t cut = spec.find_last_of("\\/");
      spec = cut == std::string::npos ? std::string() : spec.substr(0, cut);
    }
    if (!spec.empty()) NoteSpelling(run_.TargetDir + run_.SourceSubdir + spec);
  }
}

void Check::NoteSpelling(const std::string& path) const {
  const std::string found = zipcore::ResolvePath(path);
  if (!zipcore::PathExists(found)) return;
  const std::string as_written = zipcore::ToSlashes(path), as_found = zipcore::ToSlashes(found);
  if (as_found == as_written) return;
  const char* how = zipcore::EqualsNoCase(as_found, as_written) ? "letter case" : "encoding";
  Detail(std::string("note: the name matches only in another ") + how + ": " + found);
}

void Check::Summary() const {
  if (run_.Uninstall) {
    Print("summary: " + Count(line_, "line") + " (" + Count(package_lines_, "package line") + "); " +
          Count(restores_, "package") + " to give back, " + Count(restore_bytes_, "byte") + " to write back; " +
          Count(static_cast<uint64_t>(run_.ErrorEntryCount), "failure") + " (HIBA)");
    return;
  }
  Print("summary: " + Count(line_, "line") + " (" + Count(package_lines_, "package line") + ", " +
        Count(file_lines_, "file line") + "); " + Count(files_, "file") + " to add, " + Count(bytes_, "byte") + ", " +
        std::to_string(held_) + " installed already; " + Count(static_cast<uint64_t>(run_.ErrorEntryCount), "failure") +
        " (HIBA)");
  if (files_ + held_ > 0) Print("translation: " + InstalledVerdict(files_ + held_, held_, run_.ErrorEntryCount));
}

}  // namespace

int RunCheck(const RunArguments& args, std::FILE* out) {
  Check check(out, args.uninstall);
  return check.Run(args.script_name, args.target_dir, args.source_subdir);
}
