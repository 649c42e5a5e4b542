#include "names.h"

#include <algorithm>

namespace zipcore {
namespace {

// Lower-case code point for the Latin letters the games' languages use.
char32_t FoldCodePoint(char32_t c) {
  // The multiplication sign U+00D7 sits among the capitals but has no small form, so it is left
  // out.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Here the capital is even and its small letter the next odd value: setting the lowest bit turns
  // U+0150 into U+0151 and leaves U+0151 alone.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // In these ranges the parity is reversed: odd U+0141 becomes U+0142, and even values stay.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  // This small letter lies back in the Latin-1 range, yet still takes two bytes in UTF-8, so
  // folding keeps the length.
  if (c == 0x178) return 0xFF;
  return c;
}


}  // namespace

std::string FoldCase(std::string_view s) {
  std::string out;
  FoldCaseInto(s, &out);
  return out;
}

void FoldCaseInto(std::string_view s, std::string* folded) {
  std::string& out = *folded;
  // Cleared before s is read, so s must not be a view of *folded.
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 'A' && b <= 'Z') {
      out.push_back(static_cast<char>(b + 32));
      continue;
    }
    // A two-byte UTF-8 sequence (U+0080..U+07FF) may hold a Latin letter.
    if ((b & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      char32_t c = static_cast<char32_t>((b & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      // Leads C0 and C1 give values below 0x80; such overlong pairs are copied unchanged, not
      // folded as letters.
      if (c >= 0x80) {
        char32_t f = FoldCodePoint(c);
        out.push_back(static_cast<char>(0xC0 | (f >> 6)));
        out.push_back(static_cast<char>(0x80 | (f & 0x3F)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
  }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // folding keeps lengths
  // Compares the bytes as given: unlike MatchKey, it neither converts encodings nor treats `\` and
  // `/` as the same.
  return FoldCase(a) == FoldCase(b);
}

namespace {

// Iterative glob match over folded strings: on a mismatch, go back to the
// last `*` and let it swallow one more character.
bool Glob(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      // For "a*c" on "abcc", the first 'c' matches but leaves a byte over, so matching resumes
      // after the star with mark moved to the last 'c'.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::string p = FoldCase(pattern);
  std::string n = FoldCase(name);
  if (Glob(p, n)) return true;
  // "read*.*" fails on "README" for want of a dot, so it is tried again as "read*".
  if (p.size() >= 2 && p.ends_with(".*") && n.find('.') == std::string::npos) {
    return Glob(std::string_view(p).substr(0, p.size() - 2), n);
  }
  return false;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

std::string Printable(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass through, which keeps UTF-8 letters whole.
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(ch);
    } else {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Leaves LeavesFolder(std::string_view relative) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!relative.empty() && separator(relative[0])) return Leaves::kAbsolute;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (relative.size() >= 2 && relative[1] == ':' && letter(relative[0])) return Leaves::kDrive;
  int depth = 0;
  size_t pos = 0;
  // The bound includes the end itself, where substr gives an empty part that changes nothing; an
  // empty path thus yields kNo.
  while (pos <= relative.size()) {
    size_t end = pos;
    while (end < relative.size() && !separator(relative[end])) ++end;
    std::string_view part = relative.substr(pos, end - pos);
    if (part == "..") {
      // Judged at every step, not by the final depth: "a/../../b" goes 1, 0, -1 and climbs,
      // although a later part leads down again.
      if (--depth < 0) return Leaves::kClimbs;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = end + 1;
  }
  return Leaves::kNo;
}

std::string ToSlashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace zipcore
