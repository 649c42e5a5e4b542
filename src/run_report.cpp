/*
 * Turns the counters and paths an InstallRun leaves behind into the text shown to the player, and
 * its outcome into an exit code. ReportEndOfRun asks EndNotice for a message; an empty one means
 * success, and then SuccessSummary may be written. The functions only read the run, so they must
 * be called once its script has been handled.
 */
#include "run_report.h"

#include "message_line.h"
#include "os.h"
#include "own_text.h"

std::string FailureNotice(int failed_lines, const std::string& log_path, bool uninstall) {
  return OwnText(uninstall ? Hu::kUninstallFailed : Hu::kInstallFailed, {std::to_string(failed_lines), log_path});
}

std::string InstalledVerdict(uint64_t files, uint64_t held, int failed_lines) {
  const std::string all = std::to_string(files), in = std::to_string(held);
  // Zero files with no failed line also counts as installed, since 0 equals 0.
  if (held == files && failed_lines == 0) return OwnText(Hu::kCheckInstalled, {all, in});
  // Failed lines rule out the full verdict even when held equals files. With 10 files, 7 held and
  // 1 failed line, the text is the partly verdict, then 3 changed, then 1 unjudged.
  std::string text = OwnText(held == 0 ? Hu::kCheckNotInstalled : Hu::kCheckPartly, {all, in});
  // The upper bound keeps the unsigned subtraction from wrapping around.
  if (held > 0 && held < files) text += OwnText(Hu::kCheckChanged, {std::to_string(files - held)});
  if (failed_lines > 0) text += OwnText(Hu::kCheckUnjudged, {std::to_string(failed_lines)});
  return text;
}

std::string HeldNotice(const std::vector<std::string>& held, bool uninstall) {
  std::string paths;
  for (const std::string& path : held) paths += (paths.empty() ? "" : ", ") + path;
  if (held.size() == 1) return OwnText(uninstall ? Hu::kUninstallHeldOne : Hu::kInstallHeldOne, {paths});
  return OwnText(uninstall ? Hu::kUninstallHeldMany : Hu::kInstallHeldMany, {paths});
}

std::string WrongFolderNotice(const std::string& target_dir, const std::string& package_name,
                              const std::string& log_path, bool uninstall) {
  return OwnText(uninstall ? Hu::kUninstallWrongFolder : Hu::kInstallWrongFolder, {target_dir, package_name, log_path});
}

std::string SuccessSummary(const InstallRun& run) {
  if (run.Uninstall) {
    if (run.PackagesUntouched == 0) return OwnText(Hu::kUninstallDone, {std::to_string(run.PackagesRestored)});
    return OwnText(Hu::kUninstallDoneUntouched,
                   {std::to_string(run.PackagesRestored), std::to_string(run.PackagesUntouched)});
  }
  return OwnText(Hu::kInstallDone, {std::to_string(run.FilesAdded), std::to_string(run.PackagesWritten.size())});
}

std::string EndNotice(const InstallRun& run) {
  // Held packages come first because each is also counted as a HIBA entry; tested later, they
  // would end in the general failure message.
  if (!run.HeldPackages.empty()) return HeldNotice(run.HeldPackages, run.Uninstall);
  if (run.ErrorEntryCount == 0) return {};
  const std::string log = zipcore::FullPathOf(run.LogPath());
  if (run.NoPackageFound()) {
    // An empty TargetDir means the current folder, so "." stands in to give a full path.
    return WrongFolderNotice(zipcore::FullPathOf(run.TargetDir.empty() ? "." : run.TargetDir), run.MissingPackageName,
                             log, run.Uninstall);
  }
  return FailureNotice(run.ErrorEntryCount, log, run.Uninstall);
}

void ReportEndOfRun(shell::Shell& shell, const std::string& title, const InstallRun& run) {
  if (run.ScriptName.empty()) return;  // nothing was run
  if (const std::string notice = EndNotice(run); !notice.empty()) {
    shell.ShowZipMessage(TZipMessageKind::Error, notice);
  } else if (shell::ErrorIsTerminal()) {
    shell::WriteMessageLine(title, SuccessSummary(run));
  }
}

int ExitCodeFor(bool stopped, int error_entries) {
  if (stopped) return 1;
  // A stop outranks logged entries: a stopped run with 5 of them still gives 1.
  return error_entries > 0 ? 2 : 0;
}
