// The install log, Quillmarsh.log in the target folder: a record of one run
// for the person who ran it. Windows-1250 text with CR LF line ends; the
// paths and script lines in it are written byte for byte as received.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"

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
  // The entries a line can leave, and the log's lines for each: a label in
  // Windows-1250 (empty on an empty line) and the path after it.
  enum class Entry {
    kPackageSelected,
    kPackageMissing,
    kFileInstalled,
    kFileFailed,
    kPackageRestored,
    kPackageHeld,
    kPackageUntouched,
  };
  struct EntryLine {
    std::string_view label;
    std::string value;
  };
  static std::vector<EntryLine> EntryLines(Entry entry, const std::string& path);

  // Empty line, "Csomagfájl: " + package path, empty line.
  void WritePackageSelected(const std::string& package_path);
  // Empty line, "HIBA: " + package path, empty line.
  void WritePackageMissing(const std::string& package_path);
  // Empty line, "Visszaállítás: " + package path, empty line: an uninstall
  // gave the package back.
  void WritePackageRestored(const std::string& package_path);
  // Empty line, "Nincs mit visszaállítani: " + package path, empty line: an
  // uninstall found nothing of ours in the package to give back.
  void WritePackageUntouched(const std::string& package_path);
  // Empty line, "HIBA: " + package path, the reason (another program holds
  // the package open, so the run changed nothing), empty line.
  void WritePackageHeld(const std::string& package_path);
  // "Telepítés: " + the file line's full path.
  void WriteFileInstalled(const std::string& path);
  // "HIBA: " + the file line's full path: its add failed or added nothing.
  void WriteFileFailed(const std::string& path);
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
  void WriteEntry(Entry entry, const std::string& path);
  // Writes text at the log's end.
  void WriteText(const std::string& text);

  zipcore::File file_;
  std::string path_;
  uint64_t offset_ = 0;
};
