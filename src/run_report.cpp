#include "run_report.h"

#include "message_line.h"
#include "os.h"
#include "own_text.h"

std::string FailureNotice(int failed_lines, const std::string& log_path, bool uninstall) {
  return OwnText(uninstall ? Hu::kUninstallFailed : Hu::kInstallFailed, {std::to_string(failed_lines), log_path});
}

std::string InstalledVerdict(uint64_t files, uint64_t held, int failed_lines) {
  const std::string all = std::to_string(files), in = std::to_string(held);
  if (held == files && failed_lines == 0) return OwnText(Hu::kCheckInstalled, {all, in});
  std::string text = OwnText(held == 0 ? Hu::kCheckNotInstalled : Hu::kCheckPartly, {all, in});
  if (held > 0 && held < files) text += OwnText(Hu::kCheckChanged, {std::to_string(files - held)});
  if (failed_lines > 0) text += OwnText(Hu::kCheckUnjudged, {std::to_string(failed_lines)});
  return text;
}

std::string HeldNotice(const std::vector<std::string>& held, bool uninstall) {
  std::string paths;
  for (const std::string& path : held) paths += (paths.empty() ? "" : ", ") + path;
  const bool one = held.size() == 1;
  return OwnText(std::string(uninstall ? "Az eltávolítás" : "A telepítés") +
                 " el sem kezdődött, semmi sem változott. A játék vagy egy másik program nyitva tartja " +
                 (one ? "ezt a csomagot: " : "ezeket a csomagokat: ")) +
         paths +
         OwnText(". Lépj ki a játékból, zárj be minden programot, amely " + std::string(one ? "a csomagot" : "ezeket") +
                 " használja, majd indítsd újra " + (uninstall ? "az eltávolítást." : "a telepítést."));
}

std::string WrongFolderNotice(const std::string& target_dir, const std::string& package_name,
                              const std::string& log_path, bool uninstall) {
  return OwnText("A játék csomagjai nincsenek ebben a mappában: ") + target_dir +
         OwnText(". A magyarítást a játék mappájába kell kicsomagolni, abba, amelyikben ez a csomag is megvan: ") +
         package_name +
         OwnText(std::string(". Utána onnan indítsd el újra ") + (uninstall ? "az eltávolítást." : "a telepítést.") +
                 " A napló: ") +
         log_path;
}

std::string SuccessSummary(const InstallRun& run) {
  if (run.Uninstall) return OwnText(Hu::kUninstallDone, {std::to_string(run.PackagesRestored)});
  return OwnText(Hu::kInstallDone, {std::to_string(run.FilesAdded), std::to_string(run.PackagesWritten.size())});
}

std::string EndNotice(const InstallRun& run) {
  if (!run.HeldPackages.empty()) return HeldNotice(run.HeldPackages, run.Uninstall);
  if (run.ErrorEntryCount == 0) return {};
  const std::string log = zipcore::FullPathOf(run.LogPath());
  if (run.NoPackageFound()) {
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
