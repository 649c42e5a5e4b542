#include "run_report.h"

#include "message_line.h"
#include "os.h"
#include "own_text.h"

std::string FailureNotice(int failed_lines, const std::string& log_path, bool uninstall) {
  const std::string count = std::to_string(failed_lines);
  return OwnText(uninstall ? "Az eltávolítás véget ért, de " + count + " csomagot nem sikerült visszaállítani. " +
                                 "A hibás sorokat a napló HIBA jelzéssel mutatja: "
                           : "A telepítés véget ért, de " + count + " sort nem sikerült telepíteni. " +
                                 "A hibás sorokat a napló HIBA jelzéssel mutatja: ") +
         log_path;
}

std::string InstalledVerdict(uint64_t files, uint64_t held, int failed_lines) {
  const std::string counts = std::to_string(files) + " fájlból " + std::to_string(held);
  std::string text;
  if (held == files && failed_lines == 0) {
    text = "a magyarítás telepítve van: " + counts;
  } else if (held == 0) {
    text = "a magyarítás nincs telepítve: " + counts;
  } else {
    text = "a magyarítás csak részben van telepítve: " + counts;
    if (held < files) {
      text += "; " + std::to_string(files - held) +
              " fájl már nem olyan, amilyennek a magyarítás hozza (például egy játékfrissítés felülírta), "
              "újratelepítéssel pótolható";
    }
  }
  if (failed_lines > 0) {
    text += "; " + std::to_string(failed_lines) + " hibás tétel (HIBA) fájljait nem lehetett ellenőrizni";
  }
  return OwnText(text);
}

std::string SuccessSummary(const InstallRun& run) {
  if (run.Uninstall) {
    return OwnText("Az eltávolítás sikerült: " + std::to_string(run.PackagesRestored) + " csomag visszaállítva.");
  }
  return OwnText("A telepítés sikerült: " + std::to_string(run.InstalledLineCount) + " sor, " +
                 std::to_string(run.FilesAdded) + " fájl, " + std::to_string(run.PackagesWritten.size()) +
                 " csomag.");
}

void ReportEndOfRun(shell::Shell& shell, const std::string& title, const InstallRun& run) {
  if (run.ScriptName.empty()) return;  // nothing was run
  if (run.ErrorEntryCount > 0) {
    const std::string log = zipcore::FullPathOf(run.LogPath());
    shell.ShowZipMessage(TZipMessageKind::Error, FailureNotice(run.ErrorEntryCount, log, run.Uninstall));
  } else if (shell::ErrorIsTerminal()) {
    shell::WriteMessageLine(title, SuccessSummary(run));
  }
}
