// The undo record: an interrupted append is cut back, a finished one kept,
// and a record that does not prove it belongs (torn, stale, planted) never
// changes the package.
#include "journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "interrupted_add.h"
#include "temp_dir.h"
#include "zip_format.h"

namespace fs = std::filesystem;
using zipcore::File;
using zipcore::Recovery;

namespace {

// A package with one stored entry, "a.txt", as records.
struct SmallZip {
  std::string local, central, end;
  std::string bytes() const { return local + central + end; }
};

zipcore::EntryRecord Entry(const std::string& name, uint64_t offset) {
  zipcore::EntryRecord e;
  e.version_needed = 10;
  e.name = name;
  e.local_offset = offset;
  return e;
}

std::string Bytes(const std::function<void(zipcore::ByteWriter&)>& write) {
  std::vector<uint8_t> out;
  zipcore::ByteWriter w(&out);
  write(w);
  return {out.begin(), out.end()};
}

std::string EndOf(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
  zipcore::EndRecord end;
  end.disk_entries = end.total_entries = entries;
  end.cd_size = cd_size;
  end.cd_offset = cd_offset;
  return Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteEndRecord(w, end); });
}

SmallZip MakeSmallZip() {
  SmallZip z;
  const zipcore::EntryRecord a = Entry("a.txt", 0);
  z.local = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteLocalHeader(w, a); });
  z.central = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, a); });
  z.end = EndOf(1, z.central.size(), z.local.size());
  return z;
}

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
    zipcore::AddToken token{};
    ASSERT_TRUE(zipcore::BeginAppend(Place(), f, size, token, dead, &err)) << err;
  }
  void WriteInPlace(const zipcore::DeadRecords& dead, std::string directory) {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    ASSERT_TRUE(zipcore::WriteInPlace(f, dead, std::span(reinterpret_cast<uint8_t*>(directory.data()), directory.size())));
  }
  bool NeedsRecovery() { return zipcore::NeedsRecovery(Place()); }
  std::string Record() { return ReadAll(zipcore::UndoPathFor(path_)); }

  zipcore::PackagePlace place_;

  TempDir dir_;
  std::string path_;
};

TEST_F(JournalTest, InterruptedAppendIsCutBack) {
  std::string before = ReadAll(path_);
  InterruptAnAppend(path_, before.size(), {}, "half an entry");
  EXPECT_TRUE(NeedsRecovery());
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(NeedsRecovery());
}

// The signatures an append marks dead (a replaced entry's local record, the old
// directory's records and its end records) come back with the cut, in a
// classic package and in a zip64 one (zip64 end record and locator before the
// end record).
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
    InterruptAnAppend(path_, before.size(), dead, "the new entries and directory");
    WriteInPlace(dead, central + central + ends);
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

// The package as a complete append leaves it: the old entry replaced by
// "new.txt" (its header carrying the token), the old records marked.
struct FinishedAppend {
  std::string before, after;
  zipcore::DeadRecords dead;
};

FinishedAppend AppendTo(JournalTest* t, const std::string& path, const SmallZip& z,
                        const std::function<void(const zipcore::DeadRecords&)>& write_in_place) {
  FinishedAppend f;
  f.before = z.bytes();
  WriteAll(path, f.before);
  f.dead.locals = {0};
  f.dead.front = 0;
  f.dead.old_directory = true;
  f.dead.directory = z.local.size();
  f.dead.end_record = z.local.size() + z.central.size();
  const uint64_t size = f.before.size();
  zipcore::AddToken token = InterruptAnAppend(path, size, f.dead);
  const std::string header = MarkedHeader(token);
  zipcore::EntryRecord e = Entry("new.txt", size);
  const std::string central = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
  const std::string tail = central + EndOf(1, central.size(), size + header.size());
  File pkg;
  EXPECT_TRUE(pkg.Open(path, File::Mode::kReadWrite));
  EXPECT_TRUE(pkg.WriteAt(size + header.size(), tail.data(), tail.size()));
  pkg.Close();
  write_in_place(f.dead);
  f.after = ReadAll(path);
  (void)t;
  return f;
}

// A power cut after the add's last flush that loses only the record's
// removal: the add is complete, and stays. Should one of its marks be lost
// instead, the add is undone, all of it.
TEST_F(JournalTest, FinishedAddIsKeptAndAHalfMarkedOneUndone) {
  const SmallZip z = MakeSmallZip();
  FinishedAppend done = AppendTo(this, path_, z, [&](const zipcore::DeadRecords& dead) { WriteInPlace(dead, z.central); });
  EXPECT_EQ(done.after.substr(0, 4), "PK00");
  EXPECT_EQ(Recover(), Recovery::kFinished);
  EXPECT_EQ(ReadAll(path_), done.after);
  EXPECT_FALSE(NeedsRecovery());

  FinishedAppend half = AppendTo(this, path_, z, [&](const zipcore::DeadRecords& dead) {
    zipcore::DeadRecords locals_only = dead;
    locals_only.old_directory = false;
    WriteInPlace(locals_only, "");
  });
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_EQ(ReadAll(path_), half.before);
}

// Records a translation pack could plant beside a healthy package, each
// with a valid check sum: none may change a byte of it.
TEST_F(JournalTest, PlantedRecordsLeaveThePackageAsItIs) {
  const SmallZip z = MakeSmallZip();
  const std::string healthy = z.bytes();
  // A genuine record of a finished add of another copy of the package,
  // whose token this package's bytes do not hold.
  const std::string other = (dir_ / "other.pak").string();
  AppendTo(this, other, z, [](const zipcore::DeadRecords&) {});
  const std::string genuine_elsewhere = ReadAll(zipcore::UndoPathFor(other));

  auto planted = [&](const std::function<void(zipcore::UndoRecord&)>& craft) {
    zipcore::UndoRecord r;
    r.orig_size = z.local.size();  // claims the directory is what the add appended
    craft(r);
    std::vector<uint8_t> bytes = zipcore::Encode(r);
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* what;
    std::string record;
    Recovery outcome;
  };
  const std::vector<Case> cases = {
      {"no tail bytes, cut to any size", planted([](zipcore::UndoRecord&) {}), Recovery::kSetAside},
      {"head over the tail", planted([&](zipcore::UndoRecord& r) {
         r.dead.head_at = 0;
         r.head_old = std::string(r.orig_size, 'x');
         r.dead.head_bytes.assign(z.local.begin(), z.local.end());
       }), Recovery::kSetAside},
      {"writes past the end", planted([&](zipcore::UndoRecord& r) {
         for (uint64_t at = healthy.size(); at < healthy.size() + 4000; at += 4) {
           r.dead.locals.push_back(at);
           r.local_sigs.push_back(zipcore::kLocalSig);
         }
       }), Recovery::kSetAside},
      {"the whole package as its old size", planted([&](zipcore::UndoRecord& r) { r.orig_size = healthy.size(); }),
       Recovery::kSetAside},
      {"a huge count", std::string("DZUNDO3\n") + std::string(64, '\xff'), Recovery::kSetAside},
      {"an old size past any file", planted([](zipcore::UndoRecord& r) { r.orig_size = UINT64_MAX - 8; }),
       Recovery::kSetAside},
      {"a genuine record of another copy", genuine_elsewhere, Recovery::kSetAside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, healthy);
    WriteAll(zipcore::UndoPathFor(path_), c.record);
    EXPECT_EQ(Recover(), c.outcome);
    EXPECT_EQ(ReadAll(path_), healthy);
    EXPECT_FALSE(NeedsRecovery());
  }
  EXPECT_NE(zipcore::RecoveryMessage(Recovery::kSetAside, path_).find(path_), std::string::npos);
}

TEST_F(JournalTest, RecordOfAReplacedPackageIsSetAside) {
  InterruptAnAppend(path_, 3003);
  std::string other = std::string(5000, 'b');  // the user copied another package over it
  WriteAll(path_, other);
  EXPECT_EQ(Recover(), Recovery::kSetAside);
  EXPECT_EQ(ReadAll(path_), other);
}

// A record cut short while it was written (before the package was touched):
// empty, as a power cut leaves it, it is nothing; torn, it is not ours.
TEST_F(JournalTest, TornRecordIsDropped) {
  std::string before = ReadAll(path_);
  Begin(before.size());
  std::string rec = Record();
  WriteAll(zipcore::UndoPathFor(path_), rec.substr(0, rec.size() / 2));
  WriteAll(zipcore::TempPathFor(path_), "left by a rewrite");
  EXPECT_EQ(Recover(), Recovery::kSetAside);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(NeedsRecovery());
  WriteAll(zipcore::UndoPathFor(path_), "");
  EXPECT_EQ(Recover(), Recovery::kClean);
  EXPECT_FALSE(NeedsRecovery());
}

// An interrupted add to a package whose old directory is larger than any
// buffer of the engine's (here 300 MiB) is undone like any other.
TEST_F(JournalTest, LargeDirectoryIsUndone) {
  const SmallZip z = MakeSmallZip();
  const size_t count = (size_t{300} << 20) / z.central.size();
  std::string directory;
  directory.reserve(count * z.central.size());
  for (size_t i = 0; i < count; ++i) directory += z.central;
  const std::string before = z.local + directory + EndOf(count, directory.size(), z.local.size());
  WriteAll(path_, before);
  zipcore::DeadRecords dead;
  dead.old_directory = true;
  dead.directory = z.local.size();
  dead.end_record = z.local.size() + directory.size();
  InterruptAnAppend(path_, before.size(), dead, "more");
  WriteInPlace(dead, directory);
  EXPECT_EQ(ReadAll(path_).substr(dead.directory + directory.size() - z.central.size(), 2), "DZ");
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_TRUE(ReadAll(path_) == before);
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
        EXPECT_EQ(Recover(), Recovery::kSetAside);  // nothing was appended: it cannot prove itself
      } else {
        fs::remove(at);
      }
    }
  }
}

// No add writes the mark's magic but where it marks an append: the scanner
// finds it wherever the pieces of a stream split it.
TEST(AddMarkScanner, FindsTheMagicAcrossEveryPieceBoundary) {
  std::string stream = std::string(20, 'x');
  stream.append(zipcore::kAddMarkMagic.begin(), zipcore::kAddMarkMagic.end());
  stream += std::string(20, 'y');
  const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    zipcore::AddMarkScanner scanner;
    bool found = false;
    for (size_t at = 0; at < stream.size() && !found; at += piece) {
      found = !scanner.Feed(p + at, std::min(piece, stream.size() - at));
    }
    EXPECT_TRUE(found) << piece;
  }
  zipcore::AddMarkScanner clean;
  const std::string almost(zipcore::kAddMarkMagic.begin(), zipcore::kAddMarkMagic.end() - 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(clean.Feed(reinterpret_cast<const uint8_t*>(almost.data()), almost.size()));
}

}  // namespace
