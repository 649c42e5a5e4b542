#include "names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "entry_names.h"
#include "leaving_names.h"
#include "os.h"
#include "temp_dir.h"

using zipcore::FoldCase;
using zipcore::MatchKey;
using zipcore::ResolvePath;
using zipcore::WildcardMatch;

TEST(MatchKey, ComparesTheTextNamesStandFor) {
  const std::string utf8 = "fonts/C\xC3\xADmsor.fnt", cp1250 = "fonts\\C\xEDmsor.FNT";
  EXPECT_EQ(MatchKey(utf8, true), MatchKey(cp1250, false));
  EXPECT_EQ(MatchKey(utf8, false), MatchKey(cp1250, false));  // UTF-8 without its flag
  EXPECT_NE(MatchKey(cp1250, true), MatchKey(utf8, true));    // flagged, yet no UTF-8: its bytes
  // Letter case beyond ASCII in the code page: \xC1 and \xE1 are \u00C1 and \u00E1.
  EXPECT_EQ(MatchKey("\xC1rv\xEDz.txt", false), MatchKey("\xE1RV\xCDZ.TXT", false));
  EXPECT_NE(MatchKey("a.txt", false), MatchKey("a.txt2", false));
}

TEST(Names, FoldsAsciiAndHungarianLetters) {
  EXPECT_EQ(FoldCase("TEXT/Menu.TXT"), "text/menu.txt");
  // Ő Ű Á É in UTF-8 fold to ő ű á é; bytes that are not UTF-8 stay.
  EXPECT_EQ(FoldCase("\xC5\x90\xC5\xB0\xC3\x81\xC3\x89"), "\xC5\x91\xC5\xB1\xC3\xA1\xC3\xA9");
  EXPECT_EQ(FoldCase("\xD5\xC1x"), "\xD5\xC1x");
  EXPECT_TRUE(zipcore::EqualsNoCase("Data/Font.FNT", "data/font.fnt"));
  EXPECT_FALSE(zipcore::EqualsNoCase("data/font.fnt", "data/font.fn"));
}

TEST(Names, TheOtherEncoding) {
  // Főcím in UTF-8 and in Windows-1250, each the other's other spelling.
  const std::string utf8 = "F\xC5\x91" "c\xC3\xADm", cp1250 = "F\xF5" "c\xEDm";
  EXPECT_EQ(zipcore::OtherEncoding(utf8), cp1250);
  EXPECT_EQ(zipcore::OtherEncoding(cp1250), utf8);
  EXPECT_EQ(zipcore::OtherEncoding("ascii.txt"), "");
  EXPECT_EQ(zipcore::OtherEncoding("\xE2\x82\xAC"), "\x80");          // the euro sign
  EXPECT_EQ(zipcore::OtherEncoding("\xE4\xB8\xAD"), "");              // a letter Windows-1250 lacks
  EXPECT_EQ(zipcore::OtherEncoding("\xC0\xAF"), "\xC5\x94\xC5\xBB");  // overlong: no UTF-8, read as 1250
  EXPECT_EQ(zipcore::NameText(cp1250, false), utf8);
  EXPECT_EQ(zipcore::NameText(utf8, false), utf8);
  EXPECT_EQ(zipcore::NameText(cp1250, true), cp1250);  // the flag is taken at its word
  for (int b = 0x80; b <= 0xFF; ++b) {  // every byte goes there and back
    const std::string one(1, static_cast<char>(b));
    std::string back;
    EXPECT_TRUE(zipcore::Cp1250FromUtf8(zipcore::Utf8FromCp1250(one), &back)) << b;
    EXPECT_EQ(back, one) << b;
  }
}

TEST(Names, CodePageOfAPackagesNames) {
  using zipcore::CodePage;
  const std::string cp852 = "Sz\x94veg/F\x8bmen\x81.txt";  // Szöveg/Főmenü.txt, as DOS 852 holds it
  const struct {
    const char* what;
    std::vector<std::string> names;
    CodePage page;
  } cases[] = {
      {"nothing to decode", {}, CodePage::kCp1250},
      // ö ő ü are punctuation and nothing in 1250; 0xFB (ű) is no letter in 437.
      {"852, and no other fits", {cp852, "Bet\xfb.txt"}, CodePage::kCp852},
      {"1250: ő is a section sign in 852 and 437", {"F\xf5" "c\xedm.txt"}, CodePage::kCp1250},
      // Ambiguous: é is Ú in 852 ("kÚp" is no name) and Greek in 437.
      {"1250 where 852 reads a capital within a word", {"k\xe9p.png"}, CodePage::kCp1250},
      // Ambiguous: Főmenü in 852, Fïmenü in 437; both tidy, 852 comes first.
      {"852 where 437 fits too", {cp852}, CodePage::kCp852},
      // Crème: CrŠme in 1250, CrŐme in 852.
      {"437 where the others read capitals within a word", {"Cr\x8ame.txt"}, CodePage::kCp437},
      {"box drawing in every code page", {"\xb0\xb1\xb2.dat"}, CodePage::kNone},
      {"852 and 1250 mixed", {cp852, "F\xf5" "c\xedm.txt"}, CodePage::kNone},
  };
  for (const auto& c : cases) {
    zipcore::CodePageOfNames pages;
    for (const std::string& name : c.names) pages.Add(name);
    EXPECT_EQ(pages.Result(), c.page) << c.what;
  }
  // A package's name is keyed in its code page; one that fits none by its bytes.
  EXPECT_EQ(MatchKey(cp852, false, CodePage::kCp852), MatchKey("sz\xC3\xB6veg\\f\xC5\x91men\xC3\xBC.TXT", true));
  EXPECT_NE(MatchKey("F\xf5" "c\xedm.txt", false, CodePage::kNone), MatchKey("F\xf5" "c\xedm.txt", false));
  for (CodePage page : {CodePage::kCp852, CodePage::kCp437}) {
    for (int b = 0x80; b <= 0xFF; ++b) {  // every byte goes there and back
      const std::string one(1, static_cast<char>(b));
      std::string back;
      EXPECT_TRUE(zipcore::CodePageFromUtf8(zipcore::Utf8FromCodePage(one, page), page, &back)) << b;
      EXPECT_EQ(back, one) << b;
    }
  }
}

TEST(Names, ResolvesTheOtherEncoding) {
  TempDir dir;
  dir.Write("F\xC5\x91/c\xC3\xADm.txt", "x");
  EXPECT_EQ(ResolvePath(dir.prefix() + "F\xF5\\C\xCDM.txt"), dir.prefix() + "F\xC5\x91/c\xC3\xADm.txt");
}

TEST(Names, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "readme", true},  {"*.*", "a.b.c", true},  {"*.txt", "MENU.TXT", true},
      {"*.txt", "menu.txt.bak", false}, {"m?nu.*", "menu.ini", true}, {"m?nu.*", "mnu.ini", false},
      {"*", "", true},          {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
      {"data.pak", "DATA.PAK", true}, {"*.", "noext", false}, {"menu", "menu.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(Names, ResolvesCaseFolderByFolder) {
  TempDir dir;
  dir.Write("Hun/Text/Menu.txt", "x");
  const std::string base = dir.prefix();
  EXPECT_EQ(ResolvePath(base + "hun\\text\\MENU.TXT"), base + "Hun/Text/Menu.txt");
  EXPECT_EQ(ResolvePath(base + "Hun/Text/"), base + "Hun/Text/");
  // A missing part stops the resolution; the rest stays as written.
  EXPECT_EQ(ResolvePath(base + "HUN\\nothere\\Menu.txt"), base + "Hun/nothere/Menu.txt");
  EXPECT_EQ(ResolvePath(base + "hun/*.txt"), base + "Hun/*.txt");
}

// The one rule for a script line or a package name leaving its folder.
TEST(Names, LeavesFolderTable) {
  for (const LeavingName& c : kLeavingNames) EXPECT_EQ(zipcore::LeavesFolder(c.name), c.leaves) << c.name;
}
