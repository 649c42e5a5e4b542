// The script reader: which lines a script's bytes give, read the way the
// install run reads them (a line, then the end test).
#include <gtest/gtest.h>

#include <fstream>

#include "io_error.h"
#include "script_reader.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// The lines of an open script, then closes it.
Lines ReadLines(ScriptReader& reader) {
  Lines lines;
  do {
    lines.push_back(reader.ReadLine());
  } while (!reader.Eof());
  reader.Close();
  return lines;
}

// The lines of the script at path.
Lines ReadScriptLines(const std::string& path) {
  ScriptReader reader;
  reader.Open(path);
  return ReadLines(reader);
}

struct ReadCase {
  const char* name;
  std::string bytes;
  Lines expected;
};

TEST(ScriptReader, SplitsLinesLikeThePlatform) {
  const std::string big(200000, 'x');
  const std::string edge(64 * 1024 - 1, 'y');  // its LF ends the first buffer
  const ReadCase cases[] = {
      {"empty script gives one empty line", "", {""}},
      {"LF", "!a\nb\n", {"!a", "b"}},
      {"CR LF, no extra line after the last", "!a\r\nb\r\n", {"!a", "b"}},
      {"last line without a line end", "!a\r\nb", {"!a", "b"}},
      {"mixed ends and blank lines", "a\n\r\nb\n\nc", {"a", "", "b", "", "c"}},
      {"lone CR is dropped, not a line end", "te\rxt\\a.txt\n", {"text\\a.txt"}},
      {"CR CR LF", "a\r\r\nb", {"a", "b"}},
      {"lone CR after the last line end", "a\r\n\r", {"a", ""}},
      {"lone CR at the very end", "a\r", {"a"}},
      {"Ctrl-Z at the start ends at once", "\x1a!a\nb\n", {""}},
      {"Ctrl-Z at a line start ends the script", "!a\n\x1a" "b\nc\n", {"!a"}},
      {"Ctrl-Z inside a line is text", "a\x1a" "b\nc", {"a\x1a" "b", "c"}},
      {"spaces and high bytes kept", " !p k.pak \n\xE1rv\xEDz.txt", {" !p k.pak ", "\xE1rv\xEDz.txt"}},
      {"no line length limit", big + "\r\nz", {big, "z"}},
      {"Ctrl-Z just past a buffer", edge + "\n\x1a" "z\n", {edge}},
      // A UTF-8 byte-order mark opens the text only at the very start.
      {"UTF-8 BOM before the first line", "\xEF\xBB\xBF!a\r\nb\r\n", {"!a", "b"}},
      {"UTF-8 BOM alone", "\xEF\xBB\xBF", {""}},
      {"UTF-8 BOM then Ctrl-Z", "\xEF\xBB\xBF\x1a!a\n", {""}},
      {"UTF-8 BOM elsewhere is text", "a\n\xEF\xBB\xBF!b", {"a", "\xEF\xBB\xBF!b"}},
      {"two BOMs: the second is text", "\xEF\xBB\xBF\xEF\xBB\xBF!a", {"\xEF\xBB\xBF!a"}},
      {"part of a BOM is text", "\xEF\xBB!a", {"\xEF\xBB!a"}},
  };
  TempDir dir;
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ReadScriptLines(dir.Write("s.txt", c.bytes)), c.expected) << c.name;
  }
}

// s as UTF-16 with its byte-order mark, little- or big-endian.
std::string Utf16(const std::u16string& s, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : s) {
    const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
    out += little ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

TEST(ScriptReader, ReadsUtf16AsUtf8) {
  // A pair of halves (U+1F600) that a 64 KiB buffer cuts in two, and text
  // long enough to take several buffers.
  const std::u16string filler(32 * 1024 - 2, u'x');
  const std::string filler8(filler.size(), 'x');
  const std::u16string text = u"!adat.pak\r\ngfx\\F\u0151c\u00edm.png\r\n\x1a" u"rest";
  for (bool little : {true, false}) {
    const struct {
      const char* name;
      std::string bytes;
      Lines expected;
    } cases[] = {
        {"lines, letters, Ctrl-Z", Utf16(text, little), {"!adat.pak", "gfx\\F\xC5\x91" "c\xC3\xADm.png"}},
        {"a pair across buffers", Utf16(filler + u"\xD83D\xDE00\n", little), {filler8 + "\xF0\x9F\x98\x80"}},
        {"a half alone, an odd last byte", Utf16(u"a\xDC00" u"b\xD800", little) + "z", {"a\xEF\xBF\xBD" "b\xEF\xBF\xBD"}},
        {"the mark alone", Utf16(u"", little), {""}},
    };
    TempDir dir;
    for (const auto& c : cases) {
      ScriptReader reader;
      reader.Open(dir.Write("s.txt", c.bytes));
      EXPECT_EQ(ReadLines(reader), c.expected) << c.name << (little ? " LE" : " BE");
      EXPECT_EQ(reader.encoding(), little ? ScriptReader::Encoding::kUtf16Le : ScriptReader::Encoding::kUtf16Be);
    }
  }
}

TEST(ScriptReader, PositionCountsTheFilesBytes) {
  TempDir dir;
  for (const std::string& bytes : {std::string("!a\r\nbb\r\n"), Utf16(u"!a\r\nbb\r\n", true)}) {
    ScriptReader reader;
    reader.Open(dir.Write("s.txt", bytes));
    reader.ReadLine();
    EXPECT_GT(reader.position(), 0u);
    EXPECT_LT(reader.position(), bytes.size());
    reader.ReadLine();
    EXPECT_EQ(reader.position(), bytes.size());
    reader.Close();
  }
}

TEST(ScriptReader, ReadsOnlyWhatTheScriptHeldWhenOpened) {
  // Another program appends to the script while it is read (the first
  // buffer holds only part of it): what it adds is not read.
  TempDir dir;
  const std::string long_line(100 * 1024, 'a');
  const std::string path = dir.Write("s.txt", "!p\n" + long_line + "\nlast");
  ScriptReader reader;
  reader.Open(path);
  EXPECT_EQ(reader.size(), 3 + long_line.size() + 5);
  std::ofstream(path, std::ios::binary | std::ios::app) << " line\nappended\n";
  const Lines lines = ReadLines(reader);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), long_line.size());
  EXPECT_EQ(lines[2], "last");
}

TEST(ScriptReader, OpenFailuresCarryTheWindowsErrorNumber) {
  TempDir dir;
  dir.Write("sub/present.txt", "x");
  struct {
    std::string path;
    int code;
  } cases[] = {
      {dir.prefix() + "missing.txt", 2},
      {dir.prefix() + "no-such-folder/s.txt", 3},
      {dir.prefix() + "sub/present.txt/s.txt", 3},  // a file on the way
      {dir.prefix() + "sub", 5},                      // a folder is not a script
  };
  for (const auto& c : cases) {
    ScriptReader reader;
    try {
      reader.Open(c.path);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.path;
    }
  }
}

}  // namespace
