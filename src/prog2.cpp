#include "prog2.h"

#include <cstdint>

#include "command_line.h"
#include "install_log.h"
#include "names.h"
#include "package/add_file_line.h"
#include "package_file.h"
#include "script_reader.h"

TForm1* Form1 = nullptr;

std::string ScriptName;
std::string TargetDir;
std::string SourceSubdir;
std::string CurrentLine;
std::string PackagePath;
std::string CurrentSpec;
bool PackageOk = false;
int ErrorEntryCount = 0;

namespace {

ScriptReader script_file;
InstallLog log_file;

// A path as written on the game's platform, as this file system finds it.
std::string FsPath(const std::string& path) { return zipcore::ResolvePath(path); }

void LogPackageMissing() {
  log_file.WritePackageMissing(PackagePath);
  ++ErrorEntryCount;
  PackageOk = false;
}

}  // namespace

TForm1::TForm1(shell::Shell& shell, const TForm1Definition& definition)
    : Image1(definition.form.image), ZipMaster(shell), shell_(shell) {
  shell_.CreateMainWindow(definition.form);
  ApplySettings(ZipMaster, definition.ZipMaster);
}

void TForm1::start(TForm1* Sender) {
  Sender->SetTop(10);
  Sender->SetLeft(10);
  ScriptName = ParamStr(1);
  TargetDir = ParamStr(2);
  SourceSubdir = ParamStr(3);
  if (!ScriptName.empty()) {
    const std::string script_path = FsPath(TargetDir + SourceSubdir + ScriptName);
    script_file.Open(script_path);
    log_file.Create(FsPath(TargetDir + std::string(InstallLog::kFileName)));
    log_file.WriteHeader(SourceSubdir, ScriptName, TargetDir);
    // Progress for the window, in bytes of the script as it was opened; a
    // line end counts as one byte, which is close enough for a progress line.
    const std::uint64_t script_size = script_file.size();
    std::uint64_t handled = 0;
    do {
      CurrentLine = script_file.ReadLine();
      handled += CurrentLine.size() + 1;
      ProcessLine();
      shell_.ShowProgress(handled, script_size);
    } while (!script_file.Eof());
    script_file.Close();
    log_file.WriteFooter();
    log_file.Close();
  }
  Sender->Close();
}

void ProcessLine() {
  if (CurrentLine.empty()) return;
  if (CurrentLine[0] == '!') {
    CurrentLine.erase(0, 1);
    PackagePath = TargetDir + CurrentLine;
    std::string why = OutsideTargetReason(CurrentLine);
    if (why.empty()) why = SourceLinkReason(TargetDir, SourceSubdir, PackagePath);
    if (!why.empty()) {
      Form1->Shell().ShowZipMessage(TZipMessageKind::Error, "Package refused, " + why + ": " + PackagePath);
      LogPackageMissing();
    } else if (PackageFileExists(PackagePath)) {
      log_file.WritePackageSelected(PackagePath);
      PackageOk = true;
    } else {
      LogPackageMissing();
    }
  } else if (PackageOk) {
    CurrentSpec = CurrentLine;
    bool added = AddFileLine(Form1->ZipMaster, TargetDir + SourceSubdir, CurrentSpec, PackagePath);
    std::string shown = TargetDir + SourceSubdir + MaskPassword(CurrentLine);
    if (added) {
      log_file.WriteFileInstalled(shown);
    } else {
      log_file.WriteFileFailed(shown);
      ++ErrorEntryCount;
    }
  }
}
