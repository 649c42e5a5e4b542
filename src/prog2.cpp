#include "prog2.h"

#include <cstdint>

#include "command_line.h"
#include "install_log.h"
#include "names.h"
#include "package/add_file_line.h"
#include "package_file.h"
#include "script_reader.h"

namespace {

// A path as written on the game's platform, as this file system finds it.
std::string FsPath(const std::string& path) { return zipcore::ResolvePath(path); }

}  // namespace

TForm1::TForm1(shell::Shell& shell, const TForm1Definition& definition)
    : Image1(definition.form.image),
      ZipMaster(shell),
      Run([this](const std::string& root_dir, const std::string& spec, const std::string& package_path) {
            return AddFileLine(ZipMaster, root_dir, spec, package_path);
          },
          [&shell](const std::string& text) { shell.ShowZipMessage(TZipMessageKind::Error, text); }),
      shell_(shell) {
  shell_.CreateMainWindow(definition.form);
  ApplySettings(ZipMaster, definition.ZipMaster);
}

void TForm1::start(TForm1* Sender) {
  Sender->SetTop(10);
  Sender->SetLeft(10);
  InstallRun& r = Run;
  r.ScriptName = ParamStr(1);
  r.TargetDir = ParamStr(2);
  r.SourceSubdir = ParamStr(3);
  if (!r.ScriptName.empty()) {
    r.script_file.Open(FsPath(r.TargetDir + r.SourceSubdir + r.ScriptName));
    r.log_file.Create(FsPath(r.TargetDir + std::string(InstallLog::kFileName)));
    r.log_file.WriteHeader(r.SourceSubdir, r.ScriptName, r.TargetDir);
    // Progress for the window, in bytes of the script as it was opened; a
    // line end counts as one byte, which is close enough for a progress line.
    const std::uint64_t script_size = r.script_file.size();
    std::uint64_t handled = 0;
    do {
      r.CurrentLine = r.script_file.ReadLine();
      handled += r.CurrentLine.size() + 1;
      r.ProcessLine();
      shell_.ShowProgress(handled, script_size);
    } while (!r.script_file.Eof());
    r.script_file.Close();
    r.log_file.WriteFooter();
    r.log_file.Close();
  }
  Sender->Close();
}

void InstallRun::LogPackageMissing() {
  log_file.WritePackageMissing(PackagePath);
  ++ErrorEntryCount;
  PackageOk = false;
}

void InstallRun::ProcessLine() {
  if (CurrentLine.empty()) return;
  if (CurrentLine[0] == '!') {
    CurrentLine.erase(0, 1);
    PackagePath = TargetDir + CurrentLine;
    std::string why = OutsideTargetReason(CurrentLine);
    if (why.empty()) why = SourceLinkReason(TargetDir, SourceSubdir, PackagePath);
    if (!why.empty()) {
      show_refusal_("Package refused, " + why + ": " + PackagePath);
      LogPackageMissing();
    } else if (PackageFileExists(PackagePath)) {
      log_file.WritePackageSelected(PackagePath);
      PackageOk = true;
    } else {
      LogPackageMissing();
    }
  } else if (PackageOk) {
    CurrentSpec = CurrentLine;
    bool added = add_line_(TargetDir + SourceSubdir, CurrentSpec, PackagePath);
    std::string shown = TargetDir + SourceSubdir + MaskPassword(CurrentLine);
    if (added) {
      log_file.WriteFileInstalled(shown);
    } else {
      log_file.WriteFileFailed(shown);
      ++ErrorEntryCount;
    }
  }
}
