// The plan of an add and the directory built from it, on directories read
// from small packages: which entries a new file replaces (without regard to
// case and separators), where it goes, and what the new directory lists.
#include "plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "directory.h"
#include "journal.h"
#include "temp_dir.h"

namespace {

using delzip::FoundFile;
using delzip::NameStyle;
using delzip::NewEntryName;
using delzip::Plan;

// Reads the directory of a package made of these bytes.
zipcore::Directory ReadBack(const std::vector<uint8_t>& bytes) {
  TempDir dir;
  std::string path = dir.Write("p.zip", std::string(bytes.begin(), bytes.end()));
  zipcore::File f;
  zipcore::Directory out;
  EXPECT_TRUE(f.Open(path, zipcore::File::Mode::kRead));
  EXPECT_EQ(zipcore::ReadDirectory(f, &out), zipcore::ReadError::kNone);
  return out;
}

// A package of empty stored entries with these names, read back (those
// named in utf8_flagged with the UTF-8 flag).
zipcore::Directory DirectoryOf(const std::vector<std::string>& names, bool zip64 = false,
                               const std::vector<std::string>& utf8_flagged = {}) {
  std::vector<uint8_t> bytes, central;
  zipcore::ByteWriter w(&bytes), c(&central);
  for (const std::string& name : names) {
    zipcore::EntryRecord e;
    e.name = name;
    if (std::find(utf8_flagged.begin(), utf8_flagged.end(), name) != utf8_flagged.end()) e.flags = zipcore::kFlagUtf8;
    e.local_offset = static_cast<uint32_t>(bytes.size());
    zipcore::WriteLocalHeader(w, e);
    zipcore::WriteCentralRecord(c, e);
  }
  zipcore::EndRecord end;
  end.disk_entries = end.total_entries = static_cast<uint16_t>(names.size());
  end.cd_size = static_cast<uint32_t>(central.size());
  end.cd_offset = static_cast<uint32_t>(bytes.size());
  end.zip64 = zip64;
  bytes.insert(bytes.end(), central.begin(), central.end());
  zipcore::WriteEndRecord(w, end);
  return ReadBack(bytes);
}

std::vector<FoundFile> Files(const std::vector<std::string>& names) {
  std::vector<FoundFile> files;
  for (const std::string& n : names) files.push_back(FoundFile{.entry_name = n});
  return files;
}

TEST(MakePlan, ReplacesWithoutRegardToCaseAndSeparators) {
  const size_t kNone = SIZE_MAX;
  struct Case {
    const char* what;
    std::vector<std::string> old_names, new_names;
    std::vector<size_t> kept, replaces, slots;
  } cases[] = {
      {"other case", {"A.TXT", "b.txt"}, {"a.txt"}, {1}, {0}, {0}},
      {"backslash in the package", {"x", "gfx\\logo.png"}, {"gfx/logo.png"}, {0}, {1}, {1}},
      {"nothing replaced goes last", {"a", "b"}, {"c"}, {0, 1}, {kNone}, {2}},
      {"two old spellings both go", {"x.txt", "keep", "X.TXT"}, {"x.txt"}, {1}, {0}, {0}},
      {"longer names never match", {"a.txt"}, {"a.txt2"}, {0}, {kNone}, {1}},
      {"case and separators past eight bytes", {"Zap\\CH09\\A000049.TAZ", "zap/ch09/a000048.taz"},
       {"zap/ch09/a000049.taz"}, {1}, {0}, {0}},
      {"a name beyond ASCII keyed whole", {"SZ\xc3\x81M.txt", "x"}, {"sz\xc3\xa1m.txt"}, {1}, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan = delzip::MakePlan(DirectoryOf(c.old_names), Files(c.new_names));
    EXPECT_EQ(std::vector<size_t>(plan.kept.begin(), plan.kept.end()), c.kept);
    EXPECT_EQ(plan.replaces, c.replaces);
    EXPECT_EQ(plan.slot_of_new, c.slots);
  }
}

TEST(NewEntryName, StoredAsThePackageStoresNames) {
  const std::string utf8 = "D\xC5\x91lt.fnt", cp1250 = "D\xF5lt.fnt";
  const struct {
    const char* name;
    NameStyle style;
    std::string found, stored;
    bool flag;
  } cases[] = {
      {"flagged package, Windows-1250 file", {true, false}, cp1250, utf8, true},
      {"flagged package, UTF-8 file", {true, false}, utf8, utf8, true},
      {"code page package, UTF-8 file", {false, true}, utf8, cp1250, false},
      {"DOS 852 package, Windows-1250 file", {false, true, zipcore::CodePage::kCp852}, cp1250, "D\x8blt.fnt", false},
      {"package of no code page", {false, true, zipcore::CodePage::kNone}, cp1250, utf8, true},
      {"code page package, a letter it lacks", {false, true}, "\xE4\xB8\xAD", "\xE4\xB8\xAD", true},
      {"ASCII package, UTF-8 file", {false, false}, utf8, utf8, true},
      {"ASCII package, Windows-1250 file", {false, false}, cp1250, cp1250, false},
      {"ASCII name", {true, true}, "a.txt", "a.txt", false},
  };
  for (const auto& c : cases) {
    std::string name = c.found;
    bool flag = false;
    NewEntryName(c.style, name, &name, &flag);  // in place, as the add calls it
    EXPECT_EQ(std::make_pair(name, flag), std::make_pair(c.stored, c.flag)) << c.name;
  }
}

// A package's names in a code page are matched as the text they stand for
// there, by the names as found and by the names as the add stores them
// (the plan made again after NameEntries); one that fits none by its bytes.
TEST(MakePlan, ReplacesNamesInThePackagesCodePage) {
  const std::string dos852 = "Sz\x94veg/F\x8bmen\x81.txt", found = "sz\xC3\xB6veg/f\xC5\x91men\xC3\xBC.txt";
  zipcore::Directory dir = DirectoryOf({"readme.txt", dos852});
  std::vector<FoundFile> files = Files({found, "sz\xC3\xB6veg/\xC3\xBAj.txt"});
  Plan plan = delzip::MakePlan(dir, files);
  EXPECT_EQ(plan.style.page, zipcore::CodePage::kCp852);
  EXPECT_EQ(plan.replaces, (std::vector<size_t>{1, SIZE_MAX}));
  std::vector<bool> flags;
  delzip::NameEntries(dir, plan, &files, &flags);
  EXPECT_EQ(files[0].entry_name, dos852);
  EXPECT_EQ(files[1].entry_name, "Sz\x94veg/\xA3j.txt");  // in the package's folder
  EXPECT_EQ(flags, (std::vector<bool>{false, false}));
  EXPECT_EQ(delzip::MakePlan(dir, files, &flags).replaces, (std::vector<size_t>{1, SIZE_MAX}));

  zipcore::Directory mixed = DirectoryOf({dos852, "F\xF5" "c\xEDm.txt"});
  plan = delzip::MakePlan(mixed, Files({found, "f\xC5\x91" "c\xC3\xADm.txt"}));
  EXPECT_EQ(plan.style.page, zipcore::CodePage::kNone);
  EXPECT_EQ(plan.replaces, (std::vector<size_t>{SIZE_MAX, SIZE_MAX}));
}

// A new file goes into the folder as the package spells it: the longest of
// its folders the package holds, under any letter case, separator or
// encoding, with the rest of the name in the same encoding.
TEST(NameEntries, NewFilesTakeThePackagesFolderSpelling) {
  const std::string dos852 = "Sz\x94veg/F\x8bmen\x81.txt", szoveg = "Sz\xC3\xB6veg";
  const struct {
    const char* what;
    std::vector<std::string> package;
    std::string found, stored;
    bool flag;
    std::vector<std::string> flagged = {};
  } cases[] = {
      {"letter case", {"Gfx/title.png"}, "gfx/ikonok/a.png", "Gfx/ikonok/a.png", false},
      {"the longest folder held", {"Gfx/title.png", "GFX/Menu/x.png"}, "gfx/menu/b.png", "GFX/Menu/b.png", false},
      {"backslashes, and a UTF-8 rest", {"Data\\Gfx\\x.png"}, "data/gfx/\xC3\xBAj.png", "Data\\Gfx\\\xC3\xBAj.png", true},
      {"DOS 852", {dos852}, "sz\xC3\xB6veg/\xC3\xBAj.txt", "Sz\x94veg/\xA3j.txt", false},
      {"DOS 852 lacking a letter of the rest", {dos852}, "sz\xC3\xB6veg/\xE4\xB8\xAD.txt",
       szoveg + "/\xE4\xB8\xAD.txt", true},
      {"UTF-8 flagged", {szoveg + "/a.txt"}, "SZ\xC3\x96VEG/b.txt", szoveg + "/b.txt", true, {szoveg + "/a.txt"}},
      {"a file is no folder", {"Gfx", "gfxx/a.png"}, "gfx/a.png", "gfx/a.png", false},
      {"no folder", {"Gfx/a.png"}, "b.png", "b.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const zipcore::Directory dir = DirectoryOf(c.package, false, c.flagged);
    std::vector<FoundFile> files = Files({c.found});
    const Plan plan = delzip::MakePlan(dir, files);
    ASSERT_EQ(plan.replaces, std::vector<size_t>{SIZE_MAX});
    std::vector<bool> flags;
    delzip::NameEntries(dir, plan, &files, &flags);
    EXPECT_EQ(std::make_pair(files[0].entry_name, bool(flags[0])), std::make_pair(c.stored, c.flag));
    EXPECT_EQ(delzip::MakePlan(dir, files, &flags).replaces, std::vector<size_t>{SIZE_MAX});  // still no match
  }
}

TEST(BuildDirectory, ListsKeptAndNewEntriesInPlanOrder) {
  zipcore::Directory dir = DirectoryOf({"a", "b", "c"});
  std::vector<FoundFile> files = Files({"B", "z"});
  Plan plan = delzip::MakePlan(dir, files);
  std::vector<zipcore::EntryRecord> added(2);
  added[0].name = "b";  // takes the package's spelling
  added[1].name = "z";
  std::vector<uint64_t> offsets = {1000, 2000};  // a and c moved
  zipcore::ByteBuffer cd;
  ASSERT_TRUE(delzip::BuildDirectory(dir, plan, added, &offsets, 5000, "comment", &cd));

  std::vector<std::string> names;
  std::vector<uint32_t> at;
  zipcore::ByteReader r(cd.data(), cd.size());
  while (r.remaining() > zipcore::kEndFixed + 7) {
    ASSERT_EQ(r.U32(), zipcore::kCentralSig);
    r.Skip(24);
    uint16_t n = r.U16(), x = r.U16(), k = r.U16();
    r.Skip(8);
    at.push_back(r.U32());
    names.emplace_back(r.Bytes(n));
    r.Skip(x + k);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "z"}));
  EXPECT_EQ(at[0], 1000u);
  EXPECT_EQ(at[2], 2000u);
  ASSERT_EQ(r.U32(), zipcore::kEndSig);
  r.Skip(4);
  EXPECT_EQ(r.U16(), 4);  // entries on this disk
  EXPECT_EQ(r.U16(), 4);
  r.Skip(4);
  EXPECT_EQ(r.U32(), 5000u);  // where the directory starts
}

// An add in a session keeps its directory as a line's frame (the entries it
// drops, its new records and their slots) and applies it to the directory it
// holds (zipcore::ApplyLine). The directory the close then writes is the one
// the add's own plan builds, whatever the plan: replacements in the middle
// and at the front, names the package lacks, several at one place.
TEST(ApplyLine, AgreesWithTheDirectoryThePlanBuilds) {
  struct Case {
    const char* what;
    std::vector<std::string> names, files;
  };
  const std::vector<Case> cases = {
      {"a new name", {"a", "b", "c"}, {"z"}},
      {"replacing in the middle", {"a", "b", "c"}, {"B", "z"}},
      {"replacing the first and the last", {"a", "b", "c"}, {"c", "A"}},
      {"one file for two entries", {"a", "A", "b"}, {"a"}},
      {"everything", {"a", "b"}, {"b", "a", "x", "y"}},
      {"into an empty package", {}, {"x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipcore::Directory dir = DirectoryOf(c.names);
    const Plan plan = delzip::MakePlan(dir, Files(c.files));
    std::vector<zipcore::EntryRecord> added(c.files.size());
    zipcore::LineRecord line;
    for (size_t i = 0; i < added.size(); ++i) {
      added[i].name = c.files[i];
      added[i].local_offset = 7000 + 100 * i;
      std::vector<uint8_t> record;
      zipcore::ByteWriter w(&record);
      zipcore::WriteCentralRecord(w, added[i]);
      line.records.push_back(record);
      line.slots.push_back(plan.slot_of_new[i]);
    }
    std::vector<bool> kept(dir.entries.size());
    for (size_t k : plan.kept) kept[k] = true;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i]) line.removed.push_back(i);
    }
    zipcore::ByteBuffer built, applied;
    ASSERT_TRUE(delzip::BuildDirectory(dir, plan, added, nullptr, 9000, dir.end.comment, &built));
    ASSERT_TRUE(zipcore::ApplyLine(dir, line));
    zipcore::WriteDirectoryOf(dir, 9000, &applied);
    EXPECT_TRUE(built == applied);
  }
}

// Values past the classic limits go into zip64 records, and only in a
// package that has them. The directory built is read back by the reader.
TEST(BuildDirectory, Zip64ValuesGoWhereTheyFit) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  auto has = [](const std::vector<uint8_t>& b, std::string_view sig) {
    return std::search(b.begin(), b.end(), sig.begin(), sig.end()) != b.end();
  };
  const std::vector<uint8_t> bytes_before(64, 0);  // where local records would lie
  auto build = [&](const zipcore::Directory& dir, const std::vector<zipcore::EntryRecord>& added,
                   const std::vector<uint64_t>* offsets, uint64_t cd_offset) {
    Plan plan = delzip::MakePlan(dir, {});
    plan.slot_of_new.assign(added.size(), plan.kept.size());
    zipcore::ByteBuffer out;
    EXPECT_TRUE(delzip::BuildDirectory(dir, plan, added, offsets, cd_offset, "", &out));
    return std::vector<uint8_t>(out.begin(), out.end());
  };

  // A classic package gets no zip64 record.
  zipcore::EntryRecord small;
  small.name = "small";
  small.local_offset = 40;
  std::vector<uint8_t> classic = build(DirectoryOf({"a"}), {small}, nullptr, 0);
  EXPECT_FALSE(has(classic, "PK\x06\x06"));
  EXPECT_FALSE(has(classic, "PK\x06\x07"));

  // A zip64 package keeps its end records; a new entry's large values go
  // into its zip64 extra field.
  zipcore::EntryRecord big;
  big.name = "big";
  big.local_offset = 5 * kGiB;
  big.compressed_size = big.uncompressed_size = 6 * kGiB;
  std::vector<uint8_t> wide = build(DirectoryOf({"a", "b"}, true), {small, big}, nullptr, 7 * kGiB);
  zipcore::Directory read = ReadBack(wide);
  ASSERT_TRUE(read.zip64);
  ASSERT_EQ(read.entries.size(), 4u);
  EXPECT_EQ(read.end.cd_offset, 7 * kGiB);
  EXPECT_EQ(read.entries[2].local_offset, 40u);
  EXPECT_EQ(read.entries[3].local_offset, 5 * kGiB);
  EXPECT_EQ(read.entries[3].compressed_size, 6 * kGiB);
  EXPECT_EQ(read.entries[3].uncompressed_size, 6 * kGiB);

  // Kept records move: an offset kept in the zip64 extra field stays there
  // (also when it would now fit), a 32-bit one in its field.
  std::vector<uint64_t> moved = {0, 30, 10, 3 * kGiB};
  zipcore::Directory again = ReadBack(build(read, {}, &moved, 8 * kGiB));
  ASSERT_EQ(again.entries.size(), 4u);
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(again.entries[i].local_offset, moved[i]) << i;
  std::vector<uint64_t> too_far = {0, 30, 5 * kGiB, 10};  // a 32-bit field cannot take it
  zipcore::ByteBuffer out;
  Plan plan = delzip::MakePlan(read, {});
  EXPECT_FALSE(delzip::BuildDirectory(read, plan, {}, &too_far, 0, "", &out));
}

}  // namespace
