// Finding files: specs as Windows scripts write them, over a real folder tree
// with mixed case, hidden names, links (one of them a loop) and a fifo.
#include "find_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "leaving_names.h"
#include "temp_dir.h"

namespace {

using delzip::FindFiles;
using delzip::FindOptions;
using delzip::FoundFile;

// GoogleTest builds a new fixture object for each test, so each gets its own dir_ and a freshly
// written tree. A test may change the tree without spoiling the next one.
class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // other/Same.txt and other/same.txt differ in case alone, so the tree needs a case-sensitive
    // file system. The expected lists below depend on exactly these names.
    for (const char* name : {"Readme.TXT", "notes.txt", ".hidden.txt", "image.JPG", "Data/a.txt", "Data/B.TXT",
                              "Data/sub/c.txt", "Data/sub/.secret", "Data/.git/config.txt", "other/x.dat",
                              "other/Same.txt", "other/same.txt", "other/SAME.TXT.bak"}) {
      dir_.Write(name, std::string("content of ") + name);
    }
    std::string data = dir_.path() + "/Data";
    // A link's target is resolved from the folder that holds the link, so Data/loop leads back to
    // the root of the tree. A recursive search that entered it would list the same files again
    // under Data/loop/.
    ASSERT_EQ(::symlink("..", (data + "/loop").c_str()), 0);               // a folder link: a loop
    ASSERT_EQ(::symlink("../notes.txt", (data + "/link.txt").c_str()), 0);  // a file link: read
    ASSERT_EQ(::symlink("nowhere", (data + "/broken.txt").c_str()), 0);
    // The dangling link and the fifo both match *.txt, yet no expected list holds them. Opening a
    // fifo to read normally blocks until a writer comes.
    ASSERT_EQ(::mkfifo((data + "/pipe.txt").c_str(), 0600), 0);
  }

  // For specs that must be accepted: finding nothing is still a success and gives an empty list.
  // The names keep the order FindFiles gave them, so comparing the result checks the order too.
  std::vector<std::string> Find(const std::string& spec, FindOptions options) {
    std::vector<FoundFile> found;
    std::string error;
    EXPECT_TRUE(FindFiles(dir_.path(), spec, options, &found, &error)) << spec << ": " << error;
    std::vector<std::string> names;
    for (const FoundFile& f : found) names.push_back(f.entry_name);
    return names;
  }

  TempDir dir_;
};

// recurse stands before dir_names here but after it in FindOptions, so the call below swaps them.
// Mixing up the two bools would still compile.
struct Case {
  const char* spec;
  bool recurse;
  bool dir_names;
  bool hidden;
  std::vector<std::string> expected;
};

TEST_F(FindFilesTest, SpecsFindTheirFiles) {
  // Byte order puts capitals first, so B.TXT precedes a.txt. The order follows the entry name as
  // given back: with folder names link.txt precedes sub/c.txt, without them c.txt precedes
  // link.txt.
  const std::vector<std::string> data_tree = {"Data/B.TXT", "Data/a.txt", "Data/link.txt", "Data/sub/c.txt"};
  const std::vector<Case> cases = {
      {"*.txt", false, true, false, {"Readme.TXT", "notes.txt"}},
      {"*.txt", true, true, false,
       {"Data/B.TXT", "Data/a.txt", "Data/link.txt", "Data/sub/c.txt", "Readme.TXT", "notes.txt", "other/Same.txt",
        "other/same.txt"}},
      {"data\\*.*", true, true, false, data_tree},
      {"data/", true, true, false, data_tree},
      {"DATA", false, true, false, {"Data/B.TXT", "Data/a.txt", "Data/link.txt"}},
      {"data\\*.*", true, false, false, {"B.TXT", "a.txt", "c.txt", "link.txt"}},
      {"DATA\\SUB\\C.TXT", false, true, false, {"Data/sub/c.txt"}},
      {"DATA\\SUB\\C.TXT", false, false, false, {"c.txt"}},
      {"*.txt", true, true, true,
       {".hidden.txt", "Data/.git/config.txt", "Data/B.TXT", "Data/a.txt", "Data/link.txt", "Data/sub/c.txt",
        "Readme.TXT", "notes.txt", "other/Same.txt", "other/same.txt"}},
      {"data/.git", false, true, false, {"Data/.git/config.txt"}},  // a hidden folder the spec names
      // A dot-file named exactly is found; wildcards and the sub-folder search
      // pass over dot-files and dot-folders.
      {".hidden.txt", false, true, false, {".hidden.txt"}},
      {".HIDDEN.TXT", true, true, false, {".hidden.txt"}},
      {"data\\sub\\.secret", false, true, false, {"Data/sub/.secret"}},
      {".secret", true, true, false, {"Data/sub/.secret"}},
      {"data\\sub\\*", false, true, false, {"Data/sub/c.txt"}},
      {".*", true, true, false, {}},
      {"config.txt", true, true, false, {}},
      {"data\\.git\\config.txt", false, true, false, {"Data/.git/config.txt"}},  // a dot-folder named exactly
      {"DATA\\.GIT\\*.txt", true, true, false, {"Data/.git/config.txt"}},
      {"?otes.*", false, true, false, {"notes.txt"}},
      {"readme.txt", true, true, false, {"Readme.TXT"}},
      {"c.txt", true, true, false, {"Data/sub/c.txt"}},
      {"other/same.txt", false, true, false, {"other/same.txt"}},  // the exact spelling first
      {"other/SAME.TXT", false, true, false, {"other/Same.txt"}},  // else the first in case
      {"other/s*.txt", false, true, false, {"other/Same.txt", "other/same.txt"}},
      {"Data/../notes.txt", false, true, false, {"notes.txt"}},
      {"./other/x.dat", false, true, false, {"other/x.dat"}},
      {".", false, true, false, {"Readme.TXT", "image.JPG", "notes.txt"}},
      {"missing/*.txt", true, true, false, {}},
      {"nothing.*", true, true, false, {}},
      {"", true, true, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.spec, FindOptions{c.dir_names, c.recurse, c.hidden}), c.expected)
        << "spec \"" << c.spec << "\" recurse " << c.recurse << " dir_names " << c.dir_names << " hidden "
        << c.hidden;
  }
}

TEST_F(FindFilesTest, FileDetailsComeFromTheFileOnDisk) {
  std::vector<FoundFile> found;
  std::string error;
  // The root ends in a slash here, and the path expected below still has just one between root and
  // name.
  ASSERT_TRUE(FindFiles(dir_.path() + "/", "data\\link.txt", FindOptions{}, &found, &error)) << error;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, dir_.path() + "/Data/link.txt");
  EXPECT_EQ(ReadAll(found[0].path), "content of notes.txt");
  // The size is the target's, 20 bytes; the link itself would measure 12, the length of
  // "../notes.txt".
  EXPECT_EQ(found[0].size, std::string("content of notes.txt").size());
  EXPECT_TRUE(S_ISREG(found[0].mode));
  EXPECT_GT(found[0].mtime, 1000000000);
}

TEST_F(FindFilesTest, SpecsReachingOutsideTheRootAreRefused) {
  for (const LeavingName& c : kLeavingNames) {
    const std::string spec = c.name;
    // Starts with one item, so the empty check at the end shows that a refusal clears the caller's
    // list.
    std::vector<FoundFile> found = {FoundFile{}};
    std::string error;
    const bool inside = c.leaves == zipcore::Leaves::kNo;
    EXPECT_EQ(FindFiles(dir_.path(), spec, FindOptions{true, true, false}, &found, &error), inside) << spec << error;
    // A name that stays inside need not match a file in this tree, so only its return value is
    // checked.
    if (inside) continue;
    EXPECT_NE(error.find(spec), std::string::npos) << error;
    EXPECT_NE(error.find(dir_.path()), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(".")) << error;
    EXPECT_TRUE(found.empty()) << spec;
  }
}

TEST_F(FindFilesTest, UnreadableFolderIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::string locked = dir_.path() + "/Data/sub";
  // The checks from here on are EXPECT, so a failure still reaches the chmod that restores the
  // mode; an ASSERT would return early and leave the folder locked.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  std::vector<FoundFile> found;
  std::string error;
  // Recursion is on, so the search has to open Data/sub, and one unreadable folder fails the whole
  // search.
  EXPECT_FALSE(FindFiles(dir_.path(), "*", FindOptions{true, true, false}, &found, &error));
  EXPECT_NE(error.find(locked), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with(".")) << error;
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
