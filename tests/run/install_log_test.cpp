// The install log's bytes, and its write failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "install_log.h"
#include "io_error.h"
#include "names.h"
#include "own_text.h"
#include "temp_dir.h"

namespace {

// Checks the log byte for byte, and the numbers its failures carry. The first two tests create an
// InstallLog in a TempDir, write entries and close it, and only then read the file back. The
// failure test goes through CreateAndWriteError, which turns a thrown EInOutError into its number.
// Expected texts are Windows-1250, so an accented letter is one byte, such as \xE1.
TEST(InstallLog, WritesTheExactBytes) {
  TempDir dir;
  const std::string path = dir.prefix() + "Quillmarsh.log";
  InstallLog log;
  log.Create(path);
  log.WriteHeader("Hun\\", "inst.txt", "C:\\Game\\");
  log.WriteEntry(LogEntry::kPackageSelected, "C:\\Game\\data.pak");
  log.WriteEntry(LogEntry::kFileInstalled, "C:\\Game\\Hun\\text\\menu.txt");
  log.WriteEntry(LogEntry::kPackageMissing, "C:\\Game\\music.pak");
  log.WriteEntry(LogEntry::kPackageSelected, "C:\\Game\\data.pak");
  log.WriteEntry(LogEntry::kFileFailed, "C:\\Game\\Hun\\fonts\\*.fnt");
  log.WriteEntry(LogEntry::kNone, "C:\\Game\\Hun\\before.txt");  // these two write nothing
  log.WriteEntry(LogEntry::kPackageRepeated, "C:\\Game\\data.pak");
  log.WriteEntry(LogEntry::kPackageRestored, "C:\\Game\\data.pak");
  log.WriteEntry(LogEntry::kPackageUntouched, "C:\\Game\\game.pak");
  log.WriteEntry(LogEntry::kPackageHeld, "C:\\Game\\speech.pak");
  log.WriteFooter();
  log.Close();

  const std::string stars(45, '*');
  std::string held;  // the held package's reason, from the table of texts
  // The table holds UTF-8 but the log is Windows-1250, so the reason is converted first. Without
  // it the expected bytes cannot be built, hence ASSERT.
  ASSERT_TRUE(zipcore::Cp1250FromUtf8(OwnTextUtf8(Hu::kLogHeld), &held));
  // A package entry brings a blank line before and after it, a file entry none. So music.pak
  // followed by data.pak leaves two blank lines between them, and the one after the header belongs
  // to the first data.pak entry.
  const std::string expected =
      stars + "\r\n"
      "    QUILL MARSH TEAM - TELEP\xCD" "T\xD5 - LOG FILE   \r\n" +
      stars + "\r\n"
      "Forr\xE1s script: Hun\\inst.txt\r\n"
      "C\xE9lk\xF6nyvt\xE1r: C:\\Game\\\r\n"
      "\r\n"
      "Csomagf\xE1jl: C:\\Game\\data.pak\r\n"
      "\r\n"
      "Telep\xEDt\xE9s: C:\\Game\\Hun\\text\\menu.txt\r\n"
      "\r\n"
      "HIBA: C:\\Game\\music.pak\r\n"
      "\r\n"
      "\r\n"
      "Csomagf\xE1jl: C:\\Game\\data.pak\r\n"
      "\r\n"
      "HIBA: C:\\Game\\Hun\\fonts\\*.fnt\r\n"
      "\r\n"
      "Vissza\xE1ll\xEDt\xE1s: C:\\Game\\data.pak\r\n"
      "\r\n"
      "\r\n"
      "Nincs mit vissza\xE1ll\xEDtani: C:\\Game\\game.pak\r\n"
      "\r\n"
      "\r\n"
      "HIBA: C:\\Game\\speech.pak\r\n" +
      held + "\r\n"
      "\r\n" +
      stars + "\r\n"
      "K\xE9sz\xEDtette: Tarnwick crew <tarnwick@example.org>\r\n";
  EXPECT_EQ(dir.Read("Quillmarsh.log"), expected);
}

TEST(InstallLog, ReplacesAnEarlierLog) {
  TempDir dir;
  // Far longer than the 14 bytes logged below, so any remainder of the old file would show.
  dir.Write("Quillmarsh.log", std::string(5000, 'o'));
  InstallLog log;
  log.Create(dir.prefix() + "Quillmarsh.log");
  log.WriteEntry(LogEntry::kFileInstalled, "x");
  log.Close();
  EXPECT_EQ(dir.Read("Quillmarsh.log"), "Telep\xEDt\xE9s: x\r\n");
}

// Gives 0 when no EInOutError came. Create, the write and Close all sit inside the try, so a
// failure at any of these steps is caught.
int CreateAndWriteError(const std::string& path) {
  try {
    InstallLog log;
    log.Create(path);
    log.WriteHeader("", "s.txt", "");
    log.Close();
  } catch (const EInOutError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(InstallLog, FailuresCarryTheWindowsErrorNumber) {
  TempDir dir;
  // A folder holding the log's own name gives 5 (access denied); a missing parent folder gives 3
  // (path not found).
  std::filesystem::create_directories(dir.prefix() + "Quillmarsh.log");
  EXPECT_EQ(CreateAndWriteError(dir.prefix() + "missing/Quillmarsh.log"), 3);
  EXPECT_EQ(CreateAndWriteError(dir.prefix() + "Quillmarsh.log"), 5);
  // A device is never taken for the log (a full disk is tried for real in
  // the fault tests).
  if (std::filesystem::exists("/dev/full")) EXPECT_EQ(CreateAndWriteError("/dev/full"), 5);
}

}  // namespace
