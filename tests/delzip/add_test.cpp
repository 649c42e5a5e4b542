// Whole adds in this process: which files become one entry.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "add_support.h"
#include "temp_dir.h"

namespace {

using addtest::Listing;
using addtest::RunAdd;

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Files found under names that are one entry's name (the same text but for
// letter case, in either encoding) become one entry: the last found, under
// the name the package's style gives it. Before, only case in UTF-8 was
// folded, and such files became entries of one name.
TEST(AddNames, FilesOfOneEntryNameBecomeOneEntry) {
  struct File {
    std::string name, data;
  };
  const struct Case {
    const char* what;
    File existing;  // makes the package, and its style of names
    std::vector<File> found;
    std::vector<std::string> names;  // the package's names afterwards
    std::string winner;              // the data the one entry holds
  } cases[] = {
      {"UTF-8 and Windows-1250 spellings, UTF-8 flagged package",
       {"\xC5\x91.txt", "o"},  // ő in UTF-8
       {{"\xC3\xA1.txt", "utf-8"}, {"\xE1.txt", "windows-1250"}},  // á both ways
       {"\xC5\x91.txt", "\xC3\xA1.txt"},
       "windows-1250"},
      {"two letter cases in Windows-1250, code page package",
       {"\xF5.txt", "o"},  // ő in Windows-1250
       {{"\xC1rv.txt", "upper"}, {"\xE1RV.txt", "lower"}},  // Árv, áRV
       {"\xF5.txt", "\xE1RV.txt"},
       "lower"},
      {"two letter cases in UTF-8",
       {"a.txt", "a"},
       {{"\xC3\x81rv.txt", "upper"}, {"\xC3\xA1RV.txt", "lower"}},
       {"a.txt", "\xC3\xA1RV.txt"},
       "lower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string pkg = dir.prefix() + "data.pak";
    dir.Write("first/" + c.existing.name, c.existing.data);
    ASSERT_EQ(RunAdd(pkg, dir.prefix() + "first/", "*.txt").code, 1);
    for (const File& f : c.found) dir.Write("src/" + f.name, f.data);
    const addtest::AddResult added = RunAdd(pkg, dir.prefix() + "src/", "*.txt");
    EXPECT_EQ(added.code, 1) << ::testing::PrintToString(added.errors);
    std::vector<std::string> names;
    for (const addtest::Entry& e : Listing(pkg)) {
      names.push_back(e.name);
      if (e.name == c.names.back()) EXPECT_EQ(e.crc32, Crc(c.winner));
    }
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
