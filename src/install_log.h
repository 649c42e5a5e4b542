// The install log, Quillmarsh.log in the target folder: a record of one run
// for the person who ran it. Windows-1250 text with CR LF line ends; the
// paths and script lines in it are written byte for byte as received.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"

// What a script line, or a package held open, leaves in the log: the one
// list of the log's entries, which the run writes and its check prints.
enum class LogEntry {
  kNone,              // nothing: an empty line, a file line under no package or in an uninstall
  kPackageRepeated,   // nothing: an uninstall has handled this package already
  kPackageSelected,   // "Csomagfájl: " + the package
  kPackageMissing,    // "HIBA: " + the package: missing, or refused with a message
  kFileInstalled,     // "Telepítés: " + the file line
  kFileFailed,        // "HIBA: " + the file line: its add failed or added nothing
  kPackageRestored,   // "Visszaállítás: " + the package: an uninstall gave it back
  kPackageUntouched,  // "Nincs mit visszaállítani: " + the package: it holds nothing of ours
  kPackageHeld,       // "HIBA: " + the package, and why: another program holds it open
};

// Whether the entry is a file line's (its path is the line's), not a
// package's.
constexpr bool IsFileLineEntry(LogEntry entry) {
  return entry == LogEntry::kFileInstalled || entry == LogEntry::kFileFailed;
}

class InstallLog {
 public:
  // The log's file name in the target folder.
  static constexpr std::string_view kFileName = "Quillmarsh.log";
  // Who made this installer; written after "Készítette: " in the footer.
  static constexpr std::string_view kAuthorCredit = "Tarnwick crew <tarnwick@example.org>";

  // Creates the log at path (an existing file is emptied). Every operation
  // below writes its lines at once and throws EInOutError when that fails.
  // A link at path, a file there with more than one name, or anything but
  // a regular file is left as it is: Create throws "File access denied".
  // The log is held locked until it is closed: a log that another process
  // holds (another run writing it) is left as it is, and Create throws the
  // sharing violation, "I/O error 32".
  void Create(const std::string& path);

  // Throws what Create(path) would throw, having created, emptied and kept
  // nothing: an existing file is opened without being written, checked and
  // locked as Create does, and let go; for a missing one, the folder must
  // exist and let this user create a file in it.
  static void CheckCreate(const std::string& path);

  // The banner and the two header fields: the script relative to the
  // target folder (source_subdir + script_name) and the target folder.
  void WriteHeader(const std::string& source_subdir, const std::string& script_name,
                   const std::string& target_dir);
  // An entry's lines in the log: a label in Windows-1250 (empty on an
  // empty line) and the path after it. A package's entry stands between
  // empty lines; a file line's is one line; kNone and kPackageRepeated have
  // none.
  struct EntryLine {
    std::string_view label;
    std::string value;
  };
  static std::vector<EntryLine> EntryLines(LogEntry entry, const std::string& path);
  // Writes the entry's lines, with path: the package's, or the file line's
  // full path (TargetDir + SourceSubdir + the line, its password masked).
  void WriteEntry(LogEntry entry, const std::string& path);
  void WriteFooter();
  void Close();

  // Where the next entry goes: a place to go back to.
  uint64_t Position() const { return offset_; }
  // Cuts the log back to a Position() it had, so that the entries written
  // since are written anew (an add that a later failure undid).
  void RewindTo(uint64_t position);

 private:
  // Create's checks of the log it opened at path: a regular file of one
  // name that no other process holds, which is then locked. Otherwise
  // closes it and throws.
  static void Claim(zipcore::File& file, const std::string& path);

  // Writes the lines, each followed by CR LF.
  void WriteLines(std::initializer_list<std::string_view> lines);
  // Writes text at the log's end.
  void WriteText(const std::string& text);

  zipcore::File file_;
  std::string path_;
  uint64_t offset_ = 0;
};
