/*
 * Works out the likely cause of an I/O failure from the run's arguments, the error code and what
 * is on disk now. StopHint tries the folder arguments first, then reads the code by whether the
 * failing path is the log or something else, which is taken for the script.
 */
#include "stop_hint.h"

#include "file.h"
#include "install_log.h"
#include "os.h"
#include "own_text.h"

namespace {

// Where a folder argument lacks its trailing separator: what was given, and
// how to give it. Empty when it has one (or is empty).
std::string MissingSeparator(Hu text, const std::string& given) {
  if (given.empty() || given.back() == '\\' || given.back() == '/') return {};  // either, on every system
  // Follows the style of the argument: `games/x` gets `/`, while `games` or a path with any
  // backslash gets `\`.
  const char* separator = given.find('\\') == std::string::npos && given.find('/') != std::string::npos ? "/" : "\\";
  return OwnText(text, {given, separator});
}

bool IsFolder(const std::string& path) {
  zipcore::PathInfo info;
  return zipcore::StatPath(path, true, &info) && info.kind == zipcore::EntryKind::kFolder;
}

std::string ScriptCause(int code, const std::string& path) {
  switch (code) {
    case 2: return OwnText(Hu::kStopScriptMissing);
    case 3: return OwnText(Hu::kStopScriptFolderMissing);
    case kAccessDenied: return OwnText(IsFolder(path) ? Hu::kStopScriptIsFolder : Hu::kStopScriptUnreadable);
    default: return OwnText(Hu::kStopScriptOther);
  }
}

std::string LogCause(int code, const std::string& path) {
  switch (code) {
    case 3: return OwnText(Hu::kStopGameFolderMissing);
    case kSharingViolation: return OwnText(Hu::kStopLogBusy);
    case kAccessDenied: {
      zipcore::PathInfo info;
      // A log whose link count is not 1 is reported as not plain; if StatPath fails, the folder is
      // given as the cause.
      if (zipcore::StatPath(path, false, &info) && (info.kind != zipcore::EntryKind::kFile || info.links != 1)) {
        return OwnText(Hu::kStopLogNotPlain, {InstallLog::kFileName});
      }
      return OwnText(Hu::kStopGameFolderLocked, {zipcore::FullPathOf(zipcore::FolderOf(path))});
    }
    case 112: return OwnText(Hu::kStopDiskFull);
    default: return OwnText(Hu::kStopLogOther);
  }
}

}  // namespace

std::string StopHint(const InstallRun& run, const EInOutError& e) {
  const std::string& path = e.Path().empty() ? run.ScriptPath() : e.Path();
  // Checked before the error code, because names run together would make a missing-file code
  // misleading.
  std::string cause = MissingSeparator(Hu::kStopTargetUnseparated, run.TargetDir);
  if (cause.empty()) cause = MissingSeparator(Hu::kStopSourceUnseparated, run.SourceSubdir);
  if (cause.empty()) cause = path == run.LogPath() ? LogCause(e.ErrorCode(), path) : ScriptCause(e.ErrorCode(), path);
  return path + ": " + cause;
}
