// What a script line is (package line, file line, empty), the parts the
// zip component reads off a file line, the shapes a check points out, and
// the masking of passwords in file lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "script_line.h"

namespace {

TEST(ClassifyLine, TellsEachShapeOfLine) {
  using Kind = ScriptLine::Kind;
  enum Note { kNone = 0, kBlanks = 1, kEndsInBlank = 2, kDoubled = 4, kComment = 8 };
  struct {
    std::string line;
    Kind kind;
    std::string text;  // the package's name, or the file line
    std::string spec;  // as the component reads it
    std::optional<bool> recurse;
    std::string password;
    int notes;
  } cases[] = {
      {"", Kind::kEmpty, "", "", {}, "", kNone},
      {"!data.pak", Kind::kPackage, "data.pak", "", {}, "", kNone},
      {"!", Kind::kPackage, "", "", {}, "", kNone},  // the game's folder: no package
      {"! my pack.pak ", Kind::kPackage, " my pack.pak ", "", {}, "", kEndsInBlank},  // blanks are the name's
      {"!data.pak\t", Kind::kPackage, "data.pak\t", "", {}, "", kEndsInBlank},
      {"!!x.pak", Kind::kPackage, "!x.pak", "", {}, "", kNone},
      {"!>x.pak<pw", Kind::kPackage, ">x.pak<pw", "", {}, "", kNone},  // the component's marks are a file line's
      {"!sub\\\\data.pak", Kind::kPackage, "sub\\\\data.pak", "", {}, "", kDoubled},
      {"!# data.pak", Kind::kPackage, "# data.pak", "", {}, "", kComment},
      {" !data.pak", Kind::kFile, " !data.pak", "!data.pak", {}, "", kNone},  // not a `!` first
      {"text\\*.txt", Kind::kFile, "text\\*.txt", "text\\*.txt", {}, "", kNone},
      {"  text\\menu.txt \t", Kind::kFile, "  text\\menu.txt \t", "text\\menu.txt", {}, "", kNone},
      {" ", Kind::kFile, " ", "", {}, "", kBlanks},
      {" \t ", Kind::kFile, " \t ", "", {}, "", kBlanks},
      {">gfx\\*.jpg", Kind::kFile, ">gfx\\*.jpg", "gfx\\*.jpg", true, "", kNone},
      {" | a.txt", Kind::kFile, " | a.txt", "a.txt", false, "", kNone},
      {"a.txt<s3cret", Kind::kFile, "a.txt<s3cret", "a.txt", {}, "s3cret", kNone},
      {"a.txt< s3cret", Kind::kFile, "a.txt< s3cret", "a.txt", {}, "", kNone},  // a blank first: no password
      {">a.txt <x<y", Kind::kFile, ">a.txt <x<y", "a.txt", true, "x<y", kNone},
      {"text//menu.txt", Kind::kFile, "text//menu.txt", "text//menu.txt", {}, "", kDoubled},
      {"text\\/menu.txt", Kind::kFile, "text\\/menu.txt", "text\\/menu.txt", {}, "", kDoubled},
      {"# fonts", Kind::kFile, "# fonts", "# fonts", {}, "", kComment},
      {"  ; fonts", Kind::kFile, "  ; fonts", "; fonts", {}, "", kComment},
      {"// fonts", Kind::kFile, "// fonts", "// fonts", {}, "", kComment | kDoubled},
      {"a#b;c", Kind::kFile, "a#b;c", "a#b;c", {}, "", kNone},
      {"sz\xC3\xB6veg\\*.txt", Kind::kFile, "sz\xC3\xB6veg\\*.txt", "sz\xC3\xB6veg\\*.txt", {}, "", kNone},
  };
  for (const auto& c : cases) {
    const ScriptLine line = ClassifyLine(c.line);
    EXPECT_EQ(line.kind, c.kind) << c.line;
    EXPECT_EQ(line.text, c.text) << c.line;
    EXPECT_EQ(line.spec.spec, c.spec) << c.line;
    EXPECT_EQ(line.spec.recurse, c.recurse) << c.line;
    EXPECT_EQ(line.spec.password, c.password) << c.line;
    const int notes = (line.blanks_only ? kBlanks : 0) | (line.name_ends_in_blank ? kEndsInBlank : 0) |
                      (line.doubled_separator ? kDoubled : 0) | (line.looks_like_comment ? kComment : 0);
    EXPECT_EQ(notes, c.notes) << c.line;
  }
}

TEST(MaskPassword, HidesWhatFollowsTheLessThanSign) {
  EXPECT_EQ(MaskPassword("text\\*.txt"), "text\\*.txt");
  EXPECT_EQ(MaskPassword("text\\menu.txt<s3cret"), "text\\menu.txt<***");
  EXPECT_EQ(MaskPassword("a.txt<x<y"), "a.txt<***");
  EXPECT_EQ(MaskPassword("a.txt<"), "a.txt<");     // no password: nothing to hide
  EXPECT_EQ(MaskPassword("a.txt<  "), "a.txt<  ");
  EXPECT_EQ(MaskPassword("a.txt< secret"), "a.txt< secret");  // a blank first: added unencrypted
  EXPECT_EQ(MaskPassword(" >a.txt<pw \t"), " >a.txt<***");
}

}  // namespace
