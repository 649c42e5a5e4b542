// Reaching a package from its written name: the player's links are
// followed, the pack's (those inside the source folder) refused, and what
// the walk cannot pass says why.
#include "package_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "os.h"
#include "temp_dir.h"

namespace {

using zipcore::ReachError;

// Builds a fresh tree for each test: a game folder, a store outside it, a source folder at
// game/Hun, and links between them.
class PackagePlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temp folder may itself lie behind a link. Reached paths are compared with this prefix
    // after links are followed, so it has to be resolved first.
    t_ = std::filesystem::canonical(dir_.path()).string() + "/";
    for (const char* file : {"game/data.pak", "game/Sub/Deep.pak", "game/file.txt", "store/real.pak"}) {
      dir_.Write(file, "x");
    }
    std::filesystem::create_directories(t_ + "game/Hun");
    Link(t_ + "store/real.pak", "game/moved.pak");  // the player's: the package moved to another disk
    // A relative target is taken from the folder holding the link, so this means
    // game/../store/real.pak, the same file as the link above it.
    Link("../store/real.pak", "game/rel.pak");
    Link(t_ + "store", "game/storelink");
    Link(t_ + "store/missing.pak", "game/gone.pak");
    Link("loop.pak", "game/loop.pak");
    Link("../data.pak", "game/Hun/pack.pak");  // the pack's
    Link("..", "game/Hun/up");
  }
  // The target is stored as text and need not exist, which lets gone.pak and loop.pak be made. A
  // failed assertion returns from this helper only, so SetUp would go on.
  void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), (t_ + at).c_str()), 0) << at;
  }

  TempDir dir_;
  std::string t_;  // the scratch folder, links resolved, with its separator
};

TEST_F(PackagePlaceTest, ReachesWhatAnAddMayWrite) {
  // The source decides whether a link is followed: game/Hun/pack.pak leads to game/data.pak with
  // source none/, yet gives kGuardedLink with source game/Hun/.
  const struct Case {
    const char* what;
    std::string name, source;  // below the scratch folder, as written
    ReachError why;
    std::string path;  // where it was reached (kNone)
    int err;           // the system's error number (kSystem)
  } cases[] = {
      {"a package", "game/data.pak", "game/Hun/", ReachError::kNone, "game/data.pak", 0},
      {"written on Windows", "GAME\\sub\\deep.PAK", "game/Hun/", ReachError::kNone, "game/Sub/Deep.pak", 0},
      {"a new package", "game/new.pak", "game/Hun/", ReachError::kNone, "game/new.pak", 0},
      {"the player's link", "game/moved.pak", "game/Hun/", ReachError::kNone, "store/real.pak", 0},
      {"a relative link", "game/rel.pak", "game/Hun/", ReachError::kNone, "store/real.pak", 0},
      {"a link to a folder on the way", "game/storelink/real.pak", "game/Hun/", ReachError::kNone,
       "store/real.pak", 0},
      {"the pack's link without a source folder", "game/Hun/pack.pak", "none/", ReachError::kNone, "game/data.pak",
       0},
      {"the pack's link", "game/Hun/pack.pak", "game/Hun/", ReachError::kGuardedLink, "", 0},
      {"the pack's link, the source written on Windows", "game/Hun/pack.pak", "GAME\\hun\\",
       ReachError::kGuardedLink, "", 0},
      {"the pack's link to a folder on the way", "game/Hun/up/data.pak", "game/Hun/", ReachError::kGuardedLink, "",
       0},
      {"the player's link when the source is the game folder", "game/moved.pak", "game/", ReachError::kGuardedLink,
       "", 0},
      {"a link that leads nowhere", "game/gone.pak", "game/Hun/", ReachError::kLinkToNothing, "", 0},
      {"a wildcard", "game/data?.pak", "game/Hun/", ReachError::kWildcard, "", 0},
      {"a loop of links", "game/loop.pak", "game/Hun/", ReachError::kSystem, "", zipcore::TooManyLinksCode()},
      {"a file on the way", "game/file.txt/x.pak", "game/Hun/", ReachError::kSystem, "", zipcore::NoFolderCode()},
      {"a missing folder on the way", "game/nothere/x.pak", "game/Hun/", ReachError::kSystem, "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipcore::PackagePlace place;
    ReachError why = ReachError::kNone;
    // No system error number is -1, so a kSystem case passes only if the call sets it.
    int err = -1;
    const bool reached = zipcore::ReachWrittenPackage(t_ + c.name, t_ + c.source, &place, &why, &err);
    EXPECT_EQ(reached, c.why == ReachError::kNone);
    EXPECT_EQ(why, c.why);
    if (reached) {
      EXPECT_EQ(place.path, t_ + c.path);
      EXPECT_EQ(place.leaf, std::filesystem::path(c.path).filename().string());
      zipcore::PathInfo info;
      // Being reached does not mean existing: game/new.pak is reached although no such file is
      // there. The lookup by folder and leaf must agree with the file system either way.
      const bool exists = zipcore::StatIn(place.folder, place.leaf, false, &info);
      EXPECT_EQ(exists, std::filesystem::exists(t_ + c.path));
    }
    if (c.why == ReachError::kSystem) EXPECT_EQ(err, c.err);
  }
}

// Names ReachPackage takes only as full paths; a written one is folded
// (FullPathOfWritten) before it gets there.
TEST_F(PackagePlaceTest, APathThatNamesNoFileIsNoPackage) {
  // One path is relative, one ends in a parent step and one has no last part. They must fail with
  // the same code as a plain file met on the way.
  for (const std::string& path : {std::string("game/data.pak"), t_ + "game/Sub/..", std::string("/")}) {
    SCOPED_TRACE(path);
    zipcore::PackagePlace place;
    ReachError why = ReachError::kNone;
    int err = 0;
    EXPECT_FALSE(zipcore::ReachPackage(path, "", &place, &why, &err));
    EXPECT_EQ(why, ReachError::kSystem);
    EXPECT_EQ(err, zipcore::NoFolderCode());
  }
  // Folding also finds the real letter case: GAME becomes game, and the step into Sub cancels out.
  EXPECT_EQ(zipcore::FullPathOfWritten(t_ + "GAME\\Sub\\..\\data.pak"), t_ + "game/data.pak");
}

}  // namespace
