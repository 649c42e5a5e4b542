#include "prog2.h"

#include <cstdint>
#include <set>
#include <utility>

#include "command_line.h"
#include "form1.h"
#include "install_log.h"
#include "names.h"
#include "own_text.h"
#include "os.h"
#include "package/add_file_line.h"
#include "package/uninstall_package.h"
#include "package_file.h"
#include "script_line.h"
#include "script_reader.h"

namespace {

// A path as written on the game's platform, as this file system finds it.
std::string FsPath(const std::string& path) { return zipcore::ResolvePath(path); }

}  // namespace

TForm1::TForm1(shell::Shell& shell, const TForm1Definition& definition)
    : Image1(definition.form.image),
      ZipMaster(shell, definition.ZipMaster),
      Run([this](const std::string& root_dir, const std::string& spec, const std::string& package_path) {
            return AddFileLine(ZipMaster, root_dir, spec, package_path);
          },
          [&shell](const std::string& text) { shell.ShowZipMessage(TZipMessageKind::Error, text); },
          [this](const std::string& root_dir, const std::string& package_path) {
            return UninstallPackage(ZipMaster, root_dir, package_path);
          },
          [this](bool leave) {
            // The component closes the session when the name changes.
            if (leave && ZipMaster.SessionOpen()) ZipMaster.ZipFileName("");
            return InstallRun::SessionNews{ZipMaster.SessionOpen(), ZipMaster.TakeUndone()};
          }),
      shell_(shell) {
  shell_.CreateMainWindow(definition.form);
}

void TForm1::start(TForm1* Sender) {
  Sender->SetTop(10);
  Sender->SetLeft(10);
  InstallRun& r = Run;
  const RunArguments args = ParseRunArguments();
  r.Uninstall = args.uninstall;
  r.ScriptName = args.script_name;
  r.TargetDir = args.target_dir;
  r.SourceSubdir = args.source_subdir;
  if (!r.ScriptName.empty()) {
    r.script_file.Open(r.ScriptPath());
    r.log_file.Create(r.LogPath());
    r.log_file.WriteHeader(r.SourceSubdir, r.ScriptName, r.TargetDir);
    // Nothing is written while the game (or another program) reads a
    // package: the game would meet entries moved under it, and a package
    // left out would leave the translation half in.
    if (std::vector<std::string> held = r.FindHeldPackages(); !held.empty()) {
      r.script_file.Close();
      r.RefuseHeld(std::move(held));
    } else {
      std::uint64_t before = 0;  // the script's bytes before the line
      r.ForEachLine([&](std::uint64_t handled, std::uint64_t size) {
        shell_.ShowProgress(before, handled, size);
        r.ProcessLine();
        shell_.ShowProgress(handled, handled, size);
        before = handled;
      });
    }
    // The run leaves the last package: the component writes its directory
    // now, while the window can still say so should that fail.
    r.LeavePackage();
    ZipMaster.ZipFileName("");
    r.log_file.WriteFooter();
    r.log_file.Close();
  }
  Sender->Close();
}

std::string InstallRun::ScriptPath() const { return FsPath(TargetDir + SourceSubdir + ScriptName); }

std::string InstallRun::LogPath() const { return FsPath(TargetDir + std::string(InstallLog::kFileName)); }

void InstallRun::ForEachLine(const std::function<void(std::uint64_t handled, std::uint64_t size)>& each) {
  const std::uint64_t size = script_file.size();
  do {
    ReadScriptLine(script_file, &CurrentLine, &shown_line_);
    each(script_file.position(), size);
  } while (!script_file.Eof());
  script_file.Close();
}

void InstallRun::ReadScriptLine(ScriptReader& script, std::string* line, std::string* shown) {
  *line = script.ReadLine();
  shown->clear();
  if (script.encoding() != ScriptReader::Encoding::kUtf16Le && script.encoding() != ScriptReader::Encoding::kUtf16Be) {
    return;
  }
  if (std::string system; SystemTextOfLine(*line, &system)) {
    *line = std::move(system);
  } else {
    *shown = std::move(system);
  }
}

std::vector<std::string> InstallRun::FindHeldPackages() const {
  ScriptReader script;
  script.Open(ScriptPath());
  std::vector<std::string> held;
  std::set<std::string> named;      // package names already looked at (a script may name one many times)
  std::set<std::string> looked_at;  // their packages, by the file each reaches
  std::string name;             // of the latest package line
  std::string shown_name;       // as the log shows it, when not name itself
  bool package_line = false;    // one has been read
  bool written = false;         // the run would write it
  const auto look = [&] {
    if (!package_line || !written || zipcore::HasWildcards(name)) return;  // a wildcard name is never written
    if (!named.insert(name).second) return;
    const std::string path = TargetDir + name;
    if (!OutsideTargetReason(name).empty() || !SourceLinkReason(TargetDir, SourceSubdir, path).empty() ||
        !PackageFileExists(path)) {
      return;
    }
    const std::string file = FsPath(path);
    if (!looked_at.insert(file).second) return;
    if (zipcore::HeldOpenElsewhere(file) == zipcore::HeldOpen::kYes) {
      held.push_back(shown_name.empty() ? path : TargetDir + shown_name);
    }
  };
  std::string line, shown;
  do {
    ReadScriptLine(script, &line, &shown);
    const ScriptLine read = ClassifyLine(line);
    if (read.kind == ScriptLine::Kind::kPackage) {
      look();
      name = read.text;
      shown_name = ClassifyLine(shown).text;
      package_line = true;
      written = Uninstall;
    } else if (read.kind == ScriptLine::Kind::kFile) {
      written = true;
    }
  } while (!script.Eof());
  look();
  script.Close();
  return held;
}

void InstallRun::NoteHeld(std::vector<std::string> held) {
  ErrorEntryCount += static_cast<int>(held.size());
  HeldPackages = std::move(held);
}

void InstallRun::RefuseHeld(std::vector<std::string> held) {
  for (const std::string& path : held) log_file.WriteEntry(LogEntry::kPackageHeld, path);
  NoteHeld(std::move(held));
}

LogEntry InstallRun::PackageMissing() {
  ++ErrorEntryCount;
  PackageOk = false;
  return LogEntry::kPackageMissing;
}

LogEntry InstallRun::HandleLine() {
  const ScriptLine line = ClassifyLine(CurrentLine);
  if (line.kind == ScriptLine::Kind::kEmpty) return LogEntry::kNone;
  if (line.kind == ScriptLine::Kind::kPackage) {
    CurrentLine = std::string(line.text);  // the package's name
    PackagePath = TargetDir + CurrentLine;
    shown_package_ = shown_line_.empty() ? std::string() : TargetDir + std::string(ClassifyLine(shown_line_).text);
    if (Uninstall && !packages_handled_.insert(PackageIdentity(PackagePath, TargetDir + SourceSubdir)).second) {
      return LogEntry::kPackageRepeated;
    }
    std::string why = OutsideTargetReason(CurrentLine);
    if (why.empty()) why = SourceLinkReason(TargetDir, SourceSubdir, PackagePath);
    if (!why.empty()) {
      show_refusal_(OwnText(Hu::kPackageRefused, {why, LoggedPackagePath()}));
      return PackageMissing();
    }
    if (!PackageFileExists(PackagePath)) {
      if (PackagesNotFound++ == 0) MissingPackageName = CurrentLine;
      return PackageMissing();
    }
    ++PackagesFound;
    if (Uninstall) return UninstallSelected();
    PackageOk = true;
    return LogEntry::kPackageSelected;
  }
  if (!PackageOk) return LogEntry::kNone;
  CurrentSpec = CurrentLine;
  if (const int added = add_line_(TargetDir + SourceSubdir, CurrentSpec, PackagePath); added > 0) {
    ++InstalledLineCount;
    LineFiles = static_cast<std::uint64_t>(added);
    FilesAdded += LineFiles;
    PackagesWritten.insert(PackagePath);
    return LogEntry::kFileInstalled;
  }
  ++ErrorEntryCount;
  return LogEntry::kFileFailed;
}

LogEntry InstallRun::UninstallSelected() {
  const UninstallResult result = uninstall_line_(TargetDir + SourceSubdir, PackagePath);
  if (result == UninstallResult::kRefused) return PackageMissing();
  if (result == UninstallResult::kNothingToUninstall) {
    ++PackagesUntouched;
    return LogEntry::kPackageUntouched;
  }
  ++PackagesRestored;
  // Given back as a new file, it is the same package all the same.
  packages_handled_.insert(PackageIdentity(PackagePath, TargetDir + SourceSubdir));
  return LogEntry::kPackageRestored;
}

std::string InstallRun::LoggedFileLine() const {
  return TargetDir + SourceSubdir + MaskPassword(shown_line_.empty() ? CurrentLine : shown_line_);
}

std::string InstallRun::LoggedPackagePath() const { return shown_package_.empty() ? PackagePath : shown_package_; }

std::string InstallRun::LoggedPath(LogEntry entry) const {
  return IsFileLineEntry(entry) ? LoggedFileLine() : LoggedPackagePath();
}

void InstallRun::ProcessLine() {
  if (ClassifyLine(CurrentLine).kind == ScriptLine::Kind::kPackage) LeavePackage();
  const LogEntry entry = HandleLine();
  if (IsFileLineEntry(entry)) {
    LogFileLine(entry == LogEntry::kFileInstalled);
  } else {
    log_file.WriteEntry(entry, LoggedPackagePath());
  }
}

void InstallRun::LeavePackage() {
  Settle(true);
  waiting_.clear();
}

InstallRun::SessionNews InstallRun::Settle(bool leave) {
  const SessionNews news = settle_ ? settle_(leave) : SessionNews{};
  if (news.undone && !waiting_.empty()) {
    // The lines that waited for the session did not go in: their entries,
    // and the package's lines logged after them, are written anew.
    log_file.RewindTo(waiting_at_);
    for (LoggedLine& line : waiting_) {
      if (line.waits) {
        line.waits = line.installed = false;
        ++ErrorEntryCount;
        --InstalledLineCount;
        FilesAdded -= line.files;
      }
      log_file.WriteEntry(line.installed ? LogEntry::kFileInstalled : LogEntry::kFileFailed, line.path);
    }
  }
  if (!news.open) waiting_.clear();
  return news;
}

void InstallRun::LogFileLine(bool installed) {
  // A failed add may have undone the session's earlier ones (a rewrite
  // that first closes the session): those are written anew before it.
  const bool waits = Settle(false).open && installed;
  if (waits && waiting_.empty()) waiting_at_ = log_file.Position();
  if (!waiting_.empty() || waits) waiting_.push_back({LoggedFileLine(), waits, installed, installed ? LineFiles : 0});
  log_file.WriteEntry(installed ? LogEntry::kFileInstalled : LogEntry::kFileFailed, LoggedFileLine());
}
