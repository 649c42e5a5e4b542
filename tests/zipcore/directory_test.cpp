// The directory reader on packages written by Info-ZIP zip, and on the odd
// packages it must tolerate or refuse.
#include "directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "file.h"
#include "temp_dir.h"

using zipcore::Directory;
using zipcore::File;
using zipcore::ReadError;

namespace {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("src/text/menu.txt", std::string(1000, 'm'));
    dir_.Write("src/readme", "hello");
    std::string cmd = "cd '" + (dir_ / "src").string() + "' && zip -q -r -z ../pkg.zip . <<< 'archive comment'";
    ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
    bytes_ = ReadAll(Pkg());
  }

  std::string Pkg() const { return (dir_ / "pkg.zip").string(); }
  // Makes the package these bytes and reads its directory.
  ReadError ReadDirectoryOf(const std::string& bytes, Directory* d) {
    WriteAll(Pkg(), bytes);
    File f;
    EXPECT_TRUE(f.Open(Pkg(), File::Mode::kRead));
    return zipcore::ReadDirectory(f, d);
  }
  size_t CdStart() const { return bytes_.find("PK\x01\x02"); }

  TempDir dir_;
  std::string bytes_;
};

TEST_F(DirectoryTest, ReadsInfoZipPackage) {
  Directory d;
  ASSERT_EQ(ReadDirectoryOf(bytes_, &d), ReadError::kNone);
  EXPECT_EQ(d.end.comment, "archive comment");
  std::vector<std::string> names;
  for (const auto& e : d.entries) names.emplace_back(d.Name(e));
  EXPECT_NE(std::find(names.begin(), names.end(), "text/menu.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "readme"), names.end());
  EXPECT_FALSE(d.structure_mismatch());
  EXPECT_FALSE(d.trailing_garbage());
}

TEST_F(DirectoryTest, ToleratesPrependedAndTrailingBytes) {
  Directory d;
  ASSERT_EQ(ReadDirectoryOf("SFXSTUB" + bytes_ + "garbage", &d), ReadError::kNone);
  EXPECT_TRUE(d.structure_mismatch());
  EXPECT_TRUE(d.trailing_garbage());
  EXPECT_EQ(d.entries.size(), 3u);
}

TEST_F(DirectoryTest, DamageTable) {
  struct Case {
    const char* what;
    std::string bytes;
    ReadError expected;
  };
  std::string bad_sig = bytes_;
  bad_sig[CdStart() + 2] = 'X';
  std::string no_end = bytes_;
  no_end[bytes_.rfind("PK\x05\x06") + 3] = 'X';
  // Claim a longer directory than there is: reading starts before the file.
  std::string far = bytes_;
  size_t end = bytes_.rfind("PK\x05\x06");
  far[end + 15] = '\x7f';
  // One more entry than recorded: the reader meets the end record.
  std::string one_more = bytes_;
  one_more[end + 10] = static_cast<char>(one_more[end + 10] + 1);
  Case cases[] = {
      {"too short", "PK\x05\x06", ReadError::kNotZip},
      {"no end record", no_end, ReadError::kNotZip},
      {"wrong central signature", bad_sig, ReadError::kHeaderSignature},
      {"directory before the file", far, ReadError::kSeek},
      {"count past the directory", one_more, ReadError::kHeaderRead},  // meets the end record
  };
  for (const Case& c : cases) {
    Directory d;
    EXPECT_EQ(ReadDirectoryOf(c.bytes, &d), c.expected) << c.what;
  }
}

// Info-ZIP's zip -fz writes zip64 end records, and central records whose
// uncompressed size is in a zip64 extra field.
TEST_F(DirectoryTest, Zip64PackagesAndTheirDamage) {
  std::string cmd = "cd '" + (dir_ / "src").string() + "' && zip -q -fz -r ../z64.zip .";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string z64 = ReadAll((dir_ / "z64.zip").string());
  Directory d;
  ASSERT_EQ(ReadDirectoryOf(z64, &d), ReadError::kNone);
  EXPECT_TRUE(d.zip64);
  EXPECT_FALSE(d.structure_mismatch());
  EXPECT_EQ(d.entries.size(), 3u);
  for (const auto& e : d.entries) {
    if (d.Name(e) == "text/menu.txt") EXPECT_EQ(e.uncompressed_size, 1000u);
  }
  // The bytes up to the end record are kept: the zip64 end record and locator.
  EXPECT_EQ(d.raw.size(), d.end_offset - d.cd_start);

  const size_t record = z64.rfind("PK\x06\x06");
  ASSERT_NE(record, std::string::npos);
  std::string no_record = z64;
  no_record[record + 3] = 'X';
  std::string lost_value = z64;  // an entry's size field says zip64, its extra field has no value
  size_t extra = lost_value.find(std::string("\x01\x00\x08\x00", 4), CdStart());
  ASSERT_NE(extra, std::string::npos);
  lost_value[extra] = '\x09';
  struct Case {
    const char* what;
    std::string bytes;
    ReadError expected;
    bool mismatch;
  };
  Case cases[] = {
      {"zip64 end record missing", no_record, ReadError::kZip64, false},
      {"a zip64 value missing", lost_value, ReadError::kZip64, false},
      // Found before its locator although the locator points elsewhere.
      {"bytes in front", "STUB" + z64, ReadError::kNone, true},
  };
  for (const Case& c : cases) {
    Directory r;
    EXPECT_EQ(ReadDirectoryOf(c.bytes, &r), c.expected) << c.what;
    if (c.expected == ReadError::kNone) EXPECT_EQ(r.structure_mismatch(), c.mismatch) << c.what;
  }
}

}  // namespace
