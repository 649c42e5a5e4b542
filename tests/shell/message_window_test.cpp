// The message window's layout, measured with a fixed-width font: 6 pixels a
// byte, 14 a line, lines joined by CR LF as on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "message_window.h"
#include "pacing.h"

namespace {

using shell::Area;
using shell::LayOutMessage;
using shell::MessageLayout;

constexpr int kByte = 6, kLine = 14;

const shell::TextMeasure kFixedWidth{
    .width = [](const std::string& s) { return kByte * static_cast<int>(s.size()); },
    // A UTF-8 continuation byte starts no character.
    .splits_character = [](const std::string& word,
                           size_t cut) { return (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80; },
    .block =
        [](const std::string& text, int* width, int* height) {
          *width = 0;
          *height = 0;
          for (size_t start = 0;;) {
            const size_t end = std::min(text.find("\r\n", start), text.size());
            *width = std::max(*width, kByte * static_cast<int>(end - start));
            *height += kLine;
            if (end == text.size()) break;
            start = end + 2;
          }
        },
    .line_end = "\r\n",
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RunProgress, MovesWithinALineByItsAdd) {
  shell::RunProgress p;
  EXPECT_EQ(p.Scaled(100), 0);  // nothing known yet
  p.Script(20, 60, 100);        // the line from byte 20 to 60 is handled
  EXPECT_EQ(p.Scaled(100), 20);
  p.Add(1, 4);
  EXPECT_EQ(p.Scaled(100), 30);
  p.Add(4, 4);
  EXPECT_EQ(p.Scaled(100), 60);
  p.Add(9, 4);  // never past the line's end
  EXPECT_EQ(p.Scaled(115), 69);
  p.Script(60, 60, 100);  // the line done: its add is over
  EXPECT_EQ(p.Scaled(100), 60);
}

TEST(MessageLayout, TextIconAndButton) {
  // On a 1024-pixel screen a line may take 1024 / 2 - 12 - 32 - 12 - 12 = 444
  // pixels, 74 bytes; on a 200-pixel one it keeps 100, 16 bytes.
  const std::string path = "C:\\" + Repeat("Translations\\Hungarian\\", 12) + "data.pak";  // 287 bytes
  const std::string e_acute = "\xC3\x89";
  const struct {
    const char* what;
    std::string text;
    int screen_width;
    std::string shown;
    int width, height;
    Area label;
  } cases[] = {
      {"one line, centred on the icon", "Zip file could not be opened", 1024, "Zip file could not be opened",  //
       236, 93, {56, 21, 168, 14}},
      {"no narrower than the button", "x", 1024, "x", 99, 93, {56, 21, 6, 14}},
      {"line ends kept, in the toolkit's form", "first\nsecond", 1024, "first\r\nsecond", 104, 93, {56, 14, 36, 28}},
      {"a long path cut to half the screen", "Cannot write to " + path, 1024,
       "Cannot write to\r\n" + path.substr(0, 74) + "\r\n" + path.substr(74, 74) + "\r\n" + path.substr(148, 74) +
           "\r\n" + path.substr(222),
       512, 131, {56, 12, 444, 70}},
      {"words broken at spaces, 100 pixels on a small screen", "Cannot write to C:\\Game\\data.pak", 200,
       "Cannot write to\r\nC:\\Game\\data.pak", 164, 93, {56, 14, 96, 28}},
      {"never inside a character", "a" + Repeat(e_acute, 10), 200,
       "a" + Repeat(e_acute, 7) + "\r\n" + Repeat(e_acute, 3), 158, 93, {56, 14, 90, 28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageLayout l = LayOutMessage(c.text, c.screen_width, kFixedWidth);
    EXPECT_EQ(l.text, c.shown);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.label, c.label);
    EXPECT_EQ(l.icon, (Area{12, 12, 32, 32}));
    // The button centred below the text and the icon, with the margin.
    EXPECT_EQ(l.button, (Area{(l.width - 75) / 2, l.height - 12 - 25, 75, 25}));
    EXPECT_LE(std::max(l.label.top + l.label.height, 12 + 32) + 12, l.button.top);
  }
}

}  // namespace
