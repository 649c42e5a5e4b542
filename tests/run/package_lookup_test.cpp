// The checks on a package line: inside the target folder? an existing
// file?
#include <gtest/gtest.h>

#include <filesystem>

#include "own_text.h"
#include "leaving_names.h"
#include "package_file.h"
#include "temp_dir.h"

namespace {

TEST(OutsideTargetReason, RefusesNamesThatLeaveTheFolder) {
  for (const LeavingName& c : kLeavingNames) {
    const std::string why = OutsideTargetReason(c.name);
    switch (c.leaves) {
      case zipcore::Leaves::kNo: EXPECT_EQ(why, "") << c.name; break;
      case zipcore::Leaves::kAbsolute: EXPECT_EQ(why, OwnTextUtf8(Hu::kNameAbsolute)) << c.name; break;
      case zipcore::Leaves::kDrive: EXPECT_EQ(why, OwnTextUtf8(Hu::kNameDrive)) << c.name; break;
      case zipcore::Leaves::kClimbs: EXPECT_EQ(why, OwnTextUtf8(Hu::kNameClimbs)) << c.name; break;
    }
  }
}

TEST(PackageFileExists, TakesTheFirstMatchOfThePattern) {
  TempDir dir;
  const std::string t = dir.prefix();
  dir.Write("data.pak", "x");
  dir.Write("Sub Folder/Music.PAK", "x");
  dir.Write("my pack.pak ", "x");
  std::filesystem::create_directories(t + "A.pak");   // a folder that sorts first
  std::filesystem::create_directories(t + "dir.pak");

  struct {
    std::string path;
    bool exists;
  } cases[] = {
      {t + "data.pak", true},
      {t + "DATA.Pak", true},                 // case does not matter
      {t + "sub folder\\music.pak", true},    // nor does the separator
      {t + "my pack.pak ", true},             // spaces are part of the name
      {t + "my pack.pak", false},
      {t + " data.pak", false},
      {t + "dir.pak", false},                 // a folder is missing
      {t + "*.pak", false},                   // first match is the folder A.pak
      {t + "d?ta.*", true},
      {t + "*", false},                       // first match is "."
      {t, false},                             // the target folder itself
      {t + "nothing.pak", false},
      {t + "no-folder\\data.pak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PackageFileExists(c.path), c.exists) << c.path;
}

}  // namespace
