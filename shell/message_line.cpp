/*
 * Echoes messages and a percentage to standard error, turning control bytes in message text into
 * visible escapes. WriteMessageLine passes its text through TerminalText, which walks it character
 * by character with Utf8Length. The two writers share the length and percentage of the progress
 * line: WriteProgressLine sets them, and WriteMessageLine blanks that many columns and resets
 * both.
 */
#include "message_line.h"

#include <cstdio>

namespace shell {
namespace {

bool Between(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

size_t Utf8Length(std::string_view s, size_t i) {
  // Reads past the end give 0, which fits no range below, so a character cut short at the end of s
  // yields 0.
  const auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  const unsigned char lead = at(0);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (Between(lead, 0xC2, 0xDF)) {
    n = 2;
  } else if (Between(lead, 0xE0, 0xEF)) {
    n = 3;
    // E0 80 to E0 9F would be overlong forms, and ED A0 to ED BF would be surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (Between(lead, 0xF0, 0xF4)) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 and up would lie beyond U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (!Between(at(1), low, high)) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!Between(at(k), 0x80, 0xBF)) return 0;
  }
  return n;
}

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Whole characters are skipped below, so a byte 0x80 to 0x9F seen here continues none: in E2
    // 80 9C, the 80 and 9C never reach this test.
    if (c < 0x20 || c == 0x7F || (Between(c, 0x80, 0x9F) && ShownAsControl(c))) {
      AppendEscaped(out, c);
      ++i;
    } else if (const size_t n = Utf8Length(text, i); n > 0) {
      if (c == 0xC2 && Between(static_cast<unsigned char>(text[i + 1]), 0x80, 0x9F)) {
        AppendEscaped(out, c);
        AppendEscaped(out, static_cast<unsigned char>(text[i + 1]));
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

namespace {

// The progress line standing on the terminal: its length (0 for none) and
// the percentage it shows.
size_t progress_length = 0;
int progress_percent = -1;

void WriteError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void WriteMessageLine(const std::string& title, const std::string& text) {
  std::string line;
  if (progress_length > 0) {  // blanked, and the message written over it
    line = "\r" + std::string(progress_length, ' ') + "\r";
    progress_length = 0;
    // Forgetting the percentage lets the same value be drawn again after the message.
    progress_percent = -1;
  }
  line += title + ": " + TerminalText(text);
  line.push_back('\n');
  WriteError(line);
}

void WriteProgressLine(const std::string& title, int percent) {
  if (percent == progress_percent || !ErrorIsTerminal()) return;
  progress_percent = percent;
  const std::string line = title + ": " + std::to_string(percent) + "%";
  progress_length = line.size();
  WriteError("\r" + line);
}

}  // namespace shell
