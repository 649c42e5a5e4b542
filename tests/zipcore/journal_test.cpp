// The undo record: an interrupted append is cut back, a stale or torn record
// never touches the package.
#include "journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fs = std::filesystem;
using zipcore::File;
using zipcore::Recovery;

namespace {

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "data.pak").string();
    WriteAll(path_, std::string(3000, 'a') + "END");
  }
  // The package's place, as an add reaches it.
  const zipcore::PackagePlace& Place() {
    zipcore::ReachError why{};
    int err = 0;
    EXPECT_TRUE(zipcore::ReachPackage(path_, "", &place_, &why, &err)) << err;
    return place_;
  }
  Recovery Recover() {
    File f;
    EXPECT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    Recovery what;
    int err = 0;
    EXPECT_TRUE(zipcore::Recover(Place(), f, &what, &err)) << err;
    return what;
  }
  void Begin(uint64_t size, const zipcore::DeadRecords& dead = {}) {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    int err = 0;
    ASSERT_TRUE(zipcore::BeginAppend(Place(), f, size, dead, &err)) << err;
  }
  bool NeedsRecovery() { return zipcore::NeedsRecovery(Place()); }

  zipcore::PackagePlace place_;

  TempDir dir_;
  std::string path_;
};

TEST_F(JournalTest, InterruptedAppendIsCutBack) {
  std::string before = ReadAll(path_);
  Begin(before.size());
  {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    ASSERT_TRUE(f.WriteAt(before.size(), "half an entry", 13));
  }
  EXPECT_TRUE(NeedsRecovery());
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(NeedsRecovery());
}

// The signatures an append marks dead (a replaced entry's local record, the old
// directory's records and its end records, which here lie in the last bytes
// the record recognises the package by) come back with the cut, in a classic
// package and in a zip64 one (zip64 end record and locator before the end
// record).
TEST_F(JournalTest, ZeroedSignaturesAreWrittenBack) {
  auto record = [](const char* sig, size_t fixed, size_t name_at, const std::string& name) {
    std::string r(fixed, '\0');
    r.replace(0, 4, sig, 4);
    r[name_at] = static_cast<char>(name.size());
    return r + name;
  };
  const std::string local = record("PK\3\4", 30, 26, "a.txt");
  const std::string central = record("PK\1\2", 46, 28, "a.txt");
  std::string zip64_end = record("PK\6\6", 56, 4, "");
  zip64_end[4] = 44;  // the record's size after that field
  const std::string locator = record("PK\6\7", 20, 4, "");
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "classic");
    const std::string ends = zip64 ? zip64_end + locator : "";
    const std::string before = local + central + central + ends + record("PK\5\6", 22, 20, "");
    WriteAll(path_, before);

    zipcore::DeadRecords dead;
    dead.locals = {0};
    dead.old_directory = true;
    dead.directory = local.size();
    dead.end_record = local.size() + 2 * central.size() + ends.size();
    Begin(before.size(), dead);
    {
      File f;
      ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
      ASSERT_TRUE(f.WriteAt(before.size(), "the new entries and directory", 29));
      std::string cd = central + central + ends;
      ASSERT_TRUE(zipcore::MarkDeadRecords(f, dead, std::span(reinterpret_cast<uint8_t*>(cd.data()), cd.size())));
    }
    const std::string marked = ReadAll(path_);
    std::vector<uint64_t> sigs = {0, dead.directory, dead.directory + central.size(), dead.end_record};
    if (zip64) {
      sigs.push_back(dead.directory + 2 * central.size());
      sigs.push_back(dead.directory + 2 * central.size() + zip64_end.size());
    }
    for (uint64_t at : sigs) EXPECT_EQ(marked.substr(at, 2), "DZ") << at;
    EXPECT_EQ(Recover(), Recovery::kRolledBack);
    EXPECT_EQ(ReadAll(path_), before);
  }
}

TEST_F(JournalTest, RecordOfAReplacedPackageIsDropped) {
  Begin(3003);
  std::string other = std::string(5000, 'b');  // the user copied another package over it
  WriteAll(path_, other);
  EXPECT_EQ(Recover(), Recovery::kDiscarded);
  EXPECT_EQ(ReadAll(path_), other);
}

TEST_F(JournalTest, TornRecordIsDropped) {
  std::string before = ReadAll(path_);
  Begin(before.size());
  std::string rec = ReadAll(zipcore::UndoPathFor(path_));
  WriteAll(zipcore::UndoPathFor(path_), rec.substr(0, rec.size() / 2));
  WriteAll(zipcore::TempPathFor(path_), "left by a rewrite");
  EXPECT_EQ(Recover(), Recovery::kDiscarded);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(NeedsRecovery());
}

// Whatever a translation pack put at a side file's name (a link to a file
// elsewhere, a dangling link, a FIFO) is removed unread, never followed,
// written through or waited on, and the next record is a file of its own.
TEST_F(JournalTest, ForeignThingsAtTheSideFileNamesAreRemovedUnread) {
  const std::string before = ReadAll(path_);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const std::string secret = (outside / "keys").string();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"link to a file", [&](const std::string& at) { WriteAll(secret, "keep me"); fs::create_symlink(secret, at); }},
      {"dangling link", [&](const std::string& at) { fs::remove(secret); fs::create_symlink(secret, at); }},
      {"fifo", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const char* side : {".dzundo", ".dztmp"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side) + ": " + c.what);
      const std::string at = path_ + side;
      c.make(at);
      const bool had_secret = fs::exists(secret);
      EXPECT_TRUE(NeedsRecovery());
      EXPECT_EQ(Recover(), Recovery::kDiscarded);
      EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
      EXPECT_EQ(ReadAll(path_), before);
      EXPECT_EQ(fs::exists(secret), had_secret);
      if (had_secret) EXPECT_EQ(ReadAll(secret), "keep me");

      // A record begun over such a name is a file of its own.
      c.make(at);
      if (std::string(side) == ".dzundo") {
        Begin(before.size());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(fs::exists(secret), had_secret);
        if (had_secret) EXPECT_EQ(ReadAll(secret), "keep me");
        EXPECT_EQ(Recover(), Recovery::kRolledBack);
      } else {
        fs::remove(at);
      }
    }
  }
}

}  // namespace
