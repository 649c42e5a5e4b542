// Messages on standard error: control bytes from a pack shown as \xHH, any
// other text as it is.
#include <gtest/gtest.h>

#include <string>

#include "message_line.h"

namespace {

using shell::TerminalText;

TEST(TerminalText, TextWithoutControlBytesIsKept) {
  const std::string kept[] = {
      "File not found.",
      "Cannot write to C:\\Translations\\Hungarian\\text\\readme.txt",
      "No files found matching Hun\\x\\*.txt",
      "\\",
      "Telep\xEDt\xE9s \xD5r\xFClt",                                  // Windows-1250 letters
      "T\xC3\xB6r\xC5\x91 \xC5\x90 \xE2\x82\xAC \xF0\x9F\x98\x80",  // UTF-8, continuation bytes 0x80-0x9F among them
      "cut \xC5",                                                   // a lead byte at the very end
  };
  for (const std::string& text : kept) EXPECT_EQ(TerminalText(text), text);
}

TEST(TerminalText, ControlBytesAreEscaped) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"line\r\nFAKE: message", "line\\x0d\\x0aFAKE: message"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
      {"csi \x9b" "2J", "csi \\x9b2J"},                       // 8-bit CSI
      {"utf-8 csi \xC2\x9b" "2J", "utf-8 csi \\xc2\\x9b2J"},  // its UTF-8 form
      {"\xE2\x9b" "x", "\xE2\\x9bx"},                         // 0x9b continues no character
      {"\x84id\xE9zet\x94", "\\x84id\xE9zet\\x94"},           // Windows-1250 quotes are C1 bytes
      {"\\x1b", "\\x1b"},                                     // a name the engine already escaped
      {"\\X1b \\x1 \\xg0", "\\X1b \\x1 \\xg0"},
      {"\\\x1b", "\\\\x1b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.shown;
}

}  // namespace
