// FolderTrail: whatever order folders are asked for in, each open gives the
// folder of that path, refuses what Folder::OpenIn refuses, and keeps few
// handles however deep the tree.
#include "folder_trail.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using zipcore::Folder;
using zipcore::FolderTrail;

// Whether the open folder is the one at path.
bool IsFolderAt(const Folder& folder, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(folder.fd(), &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
         open.st_dev == named.st_dev;
}

TEST(FolderTrailTest, EachOpenGivesThatFolderInAnyOrder) {
  // A chain of 40 folders with a side folder at each level.
  TempDir dir;
  std::vector<std::string> rels = {""};
  std::string chain;
  for (int i = 0; i < 40; ++i) {
    chain += (chain.empty() ? "" : "/") + std::string("d") + std::to_string(i);
    rels.push_back(chain);
    rels.push_back(chain + "/side");
    std::filesystem::create_directories(dir / (chain + "/side"));
  }
  Folder root;
  ASSERT_TRUE(root.Open(dir.path()));
  FolderTrail trail(root);
  std::vector<std::string> order = rels;
  std::reverse(order.begin(), order.end());  // from the bottom up
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    order.insert(order.end(), rels.begin(), rels.end());
    std::shuffle(rels.begin(), rels.end(), random);
  }
  order.push_back("d0/./d1//d2/");  // spelled another way
  for (const std::string& rel : order) {
    int err = 0;
    const Folder* folder = trail.Open(rel, &err);
    ASSERT_NE(folder, nullptr) << rel << ": " << err;
    EXPECT_TRUE(IsFolderAt(*folder, dir.path() + "/" + rel)) << rel;
  }
}

TEST(FolderTrailTest, RefusesWhatAWalkFromTheRootRefuses) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  dir.Write("a/file", "x");
  ASSERT_EQ(::symlink("b", (dir / "a/link").c_str()), 0);
  Folder root;
  ASSERT_TRUE(root.Open(dir.path()));
  FolderTrail trail(root);
  struct Case {
    const char* rel;
    int err;
  };
  for (const Case& c : {Case{"a/link", ENOTDIR}, Case{"a/link/x", ENOTDIR}, Case{"a/b/../b", EACCES},
                        Case{"a/file", ENOTDIR}, Case{"a/none", ENOENT}, Case{"a/b/none/x", ENOENT}}) {
    int err = 0;
    ASSERT_NE(trail.Open("a/b", &err), nullptr);  // a trail that holds a/ and a/b/
    EXPECT_EQ(trail.Open(c.rel, &err), nullptr) << c.rel;
    EXPECT_EQ(err, c.err) << c.rel;
  }
}

TEST(FolderTrailTest, HoldsFewHandlesAtAnyDepth) {
  // With 48 descriptors in all, a trail that kept every folder on its way
  // would run out long before the bottom of 1,000 folders.
  TempDir dir;
  std::string chain;
  std::vector<std::string> rels;
  for (int i = 0; i < 1000; ++i) {
    chain += chain.empty() ? "d" : "/d";
    rels.push_back(chain);
  }
  std::filesystem::create_directories(dir / chain);
  Folder root;
  ASSERT_TRUE(root.Open(dir.path()));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 48;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    FolderTrail trail(root);
    std::vector<std::string> order = rels;
    order.insert(order.end(), rels.rbegin(), rels.rend());
    for (const std::string& rel : order) {
      int err = 0;
      const Folder* folder = trail.Open(rel, &err);
      if (folder == nullptr) ADD_FAILURE() << "depth " << std::count(rel.begin(), rel.end(), '/') + 1 << ": " << err;
      if (folder == nullptr) break;
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(IsFolderAt(root, dir.path()));
}

}  // namespace
