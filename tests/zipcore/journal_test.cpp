// The undo record: an interrupted append is cut back, a stale or torn record
// never touches the package.
#include "journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using zipcore::File;
using zipcore::Recovery;

namespace {

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("journal_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "data.pak").string();
    Write(path_, std::string(3000, 'a') + "END");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  Recovery Recover() {
    File f;
    EXPECT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    Recovery what;
    int err = 0;
    EXPECT_TRUE(zipcore::Recover(path_, f, &what, &err)) << err;
    return what;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(JournalTest, InterruptedAppendIsCutBack) {
  std::string before = Read(path_);
  {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    int err = 0;
    ASSERT_TRUE(zipcore::BeginAppend(path_, f, before.size(), &err));
    ASSERT_TRUE(f.WriteAt(before.size(), "half an entry", 13));
  }
  EXPECT_TRUE(zipcore::NeedsRecovery(path_));
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_EQ(Read(path_), before);
  EXPECT_FALSE(zipcore::NeedsRecovery(path_));
}

TEST_F(JournalTest, RecordOfAReplacedPackageIsDropped) {
  {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    int err = 0;
    ASSERT_TRUE(zipcore::BeginAppend(path_, f, 3003, &err));
  }
  std::string other = std::string(5000, 'b');  // the user copied another package over it
  Write(path_, other);
  EXPECT_EQ(Recover(), Recovery::kDiscarded);
  EXPECT_EQ(Read(path_), other);
}

TEST_F(JournalTest, TornRecordIsDropped) {
  std::string before = Read(path_);
  {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    int err = 0;
    ASSERT_TRUE(zipcore::BeginAppend(path_, f, before.size(), &err));
  }
  std::string rec = Read(zipcore::UndoPathFor(path_));
  Write(zipcore::UndoPathFor(path_), rec.substr(0, rec.size() / 2));
  Write(zipcore::TempPathFor(path_), "left by a rewrite");
  EXPECT_EQ(Recover(), Recovery::kDiscarded);
  EXPECT_EQ(Read(path_), before);
  EXPECT_FALSE(zipcore::NeedsRecovery(path_));
}

}  // namespace
