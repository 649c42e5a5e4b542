/*
 * Explains a failed file operation by trying causes in order: first the shape of the two folder
 * arguments, then the error code, read differently for the log and for the script. The first cause
 * found is the only one reported. Some causes are settled by looking at the path again, so they
 * describe what is there when the hint is made.
 */
#include "stop_hint.h"

#include "install_log.h"
#include "os.h"

namespace {

// Where a folder argument lacks its trailing separator: what was given, and
// how to give it. Empty when it has one (or is empty).
std::string MissingSeparator(const std::string& what, const std::string& given) {
  if (given.empty() || given.back() == '\\' || given.back() == '/') return {};  // either, on every system
  // A slash is suggested only when the argument has slashes and no backslash: /games/x gets a
  // slash, while C:\Games\Game and a bare Hun get a backslash.
  const char separator = given.find('\\') == std::string::npos && given.find('/') != std::string::npos ? '/' : '\\';
  return what + " was given as \"" + given + "\", without its trailing separator, so the names ran together: give it as \"" +
         given + separator + "\"";
}

bool IsFolder(const std::string& path) {
  zipcore::PathInfo info;
  return zipcore::StatPath(path, true, &info) && info.kind == zipcore::EntryKind::kFolder;
}

std::string ScriptCause(int code, const std::string& path) {
  switch (code) {
    case 2: return "there is no script of this name in the source folder: check the script's name and SOURCESUBDIR";
    case 3: return "a folder on the way to the script does not exist: check TARGETDIR and SOURCESUBDIR";
    case kAccessDenied:
      if (IsFolder(path)) return "this is a folder where the script should be: the first argument names the script file";
      return "the script cannot be read: it must be a plain file that this user may read";
    default: return "the script could not be read";
  }
}

std::string LogCause(int code, const std::string& path) {
  switch (code) {
    case 3: return "the game's folder does not exist: check TARGETDIR";
    case kSharingViolation:
      return "another install is running on this game and holds its log: let it finish, then run this one again";
    case kAccessDenied: {
      zipcore::PathInfo info;
      // A plain file with one name passes this test and gets the read-only advice below; a second
      // hard link makes links 2 and is reported here.
      if (zipcore::StatPath(path, false, &info) && (info.kind != zipcore::EntryKind::kFile || info.links != 1)) {
        return std::string(InstallLog::kFileName) +
               " there is a link, a folder or a file with a second name: remove it and run again";
      }
      return "the game's folder is read-only for this user (a game under Program Files: run the install from a "
             "folder you can write, or as administrator)";
    }
    case 112: return "the disk is full: make room, then run again";
    default: return "the log could not be written in the game's folder";
  }
}

}  // namespace

std::string StopHint(const InstallRun& run, const EInOutError& e) {
  const std::string& path = e.Path().empty() ? run.ScriptPath() : e.Path();
  std::string cause = MissingSeparator("the game's folder (TARGETDIR)", run.TargetDir);
  if (cause.empty()) cause = MissingSeparator("the source sub-folder (SOURCESUBDIR)", run.SourceSubdir);
  // The same code calls for different advice on each file, so the path decides which table is
  // used; anything that is not exactly LogPath() is treated as the script.
  if (cause.empty()) cause = path == run.LogPath() ? LogCause(e.ErrorCode(), path) : ScriptCause(e.ErrorCode(), path);
  return path + ": " + cause + ".";
}
