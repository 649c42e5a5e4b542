/*
 * Compares, matches, converts and checks names as bytes, without a locale or the file system.
 * Conversions go through code points: NextUtf8 decodes UTF-8, AppendUtf8 encodes it, and HighHalf
 * supplies the table for a code page's upper 128 bytes. Comparing and wildcard matching fold both
 * sides with FoldCaseInto first; its letter rules in FoldCodePoint also serve KindOf, by which
 * CodePageOfNames judges the code page of a package's names. Only CodePageOfNames keeps state
 * between calls: Add the names first, then ask Result.
 */
#include "names.h"

#include <algorithm>
#include <cstring>

namespace zipcore {
namespace {

// Lower-case code point for the Latin letters the games' languages use.
char32_t FoldCodePoint(char32_t c) {
  // Latin-1 capitals lie 0x20 below their small letters: Á 0xC1 gives á 0xE1. 0xD7 is the
  // multiplication sign, not a letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // In these ranges a capital is even and its small letter the next odd number: Ő 0x150 gives ő
  // 0x151, and ő stays as it is.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  // Here the parity is reversed, with odd capitals: Ž 0x17D gives ž 0x17E. Using the rule above
  // would leave these capitals unfolded.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  // Ÿ has its small letter back in Latin-1. Both still take two bytes in UTF-8, which EqualsNoCase
  // depends on.
  if (c == 0x178) return 0xFF;
  return c;
}

// The characters of Windows-1250's bytes 0x80 to 0xFF. The five bytes the
// code page leaves unassigned stand for the C1 controls of their value, as
// Windows itself converts them.
constexpr char16_t kCp1250[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// DOS code pages 852 and 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp852[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The characters of a code page's bytes 0x80 to 0xFF (none for kNone).
const char16_t* HighHalf(CodePage page) {
  switch (page) {
    case CodePage::kCp1250: return kCp1250;
    case CodePage::kCp852: return kCp852;
    case CodePage::kCp437: return kCp437;
    case CodePage::kNone: break;
  }
  // Callers take null to mean that there is nothing to decode with, and must test for it before
  // indexing.
  return nullptr;
}

// What a character is in a name: a small or a capital Latin letter (those
// FoldCodePoint knows: Latin-1 and Latin Extended-A), or something else.
enum LetterKind : uint8_t { kOther, kSmall, kCapital };
LetterKind KindOf(char32_t c);

// The code point of the well-formed UTF-8 character at s[*i], which is
// moved past it; false (and *i kept) when none starts there.
bool NextUtf8(std::string_view s, size_t* i, char32_t* c) {
  // Reads without a bounds check: *i must be below s.size() on entry, and the later bytes are read
  // only after the length test.
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[*i + k]); };
  const unsigned char lead = at(0);
  size_t n = 0;
  char32_t value = 0, least = 0;
  if (lead < 0x80) {
    *c = lead;
    ++*i;
    return true;
  }
  if ((lead & 0xE0) == 0xC0) {
    // n is the sequence's length, value starts with the lead byte's payload bits, and least is the
    // smallest code point that needs n bytes. Á, bytes C3 81, gives 0x03 << 6 | 0x01 = 0xC1.
    n = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, value = lead & 0x07, least = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character.
    return false;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (*i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    if ((at(k) & 0xC0) != 0x80) return false;
    value = value << 6 | (at(k) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *c = value;
  *i += n;
  return true;
}

LetterKind KindOf(char32_t c) {
  if ((c >= 'a' && c <= 'z')) return kSmall;
  if ((c >= 'A' && c <= 'Z')) return kCapital;
  const bool latin = (c >= 0xC0 && c <= 0x17F && c != 0xD7 && c != 0xF7);
  if (!latin) return kOther;
  // A letter that folding changes is a capital. Those without a fold, such as ß, count as small.
  return FoldCodePoint(c) != c ? kCapital : kSmall;
}

}  // namespace

const char* CodePageName(CodePage page) {
  switch (page) {
    case CodePage::kCp1250: return "Windows-1250";
    case CodePage::kCp852: return "DOS 852";
    case CodePage::kCp437: return "DOS 437";
    case CodePage::kNone: break;
  }
  return "none";
}

std::string Utf8FromCodePage(std::string_view s, CodePage page) {
  const char16_t* high = HighHalf(page);
  if (high == nullptr) return std::string(s);
  std::string out;
  // Only a first guess at the size: some characters, such as the euro sign, take three bytes, and
  // the string then grows.
  out.reserve(s.size() * 2);
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    AppendUtf8(b < 0x80 ? b : high[b - 0x80], &out);
  }
  return out;
}

// On false, *out may hold the characters converted before the failing one, so use it only on true.
// It is cleared first, so s must not view its memory.
bool CodePageFromUtf8(std::string_view s, CodePage page, std::string* out) {
  out->clear();
  const char16_t* high = HighHalf(page);
  if (high == nullptr) return false;
  char32_t c = 0;
  for (size_t i = 0; i < s.size();) {
    if (!NextUtf8(s, &i, &c)) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    // The position in the table gives the byte back: é is at index 2 of kCp852, so it becomes
    // 0x82. Characters below 0x80 never get here, being the same in each of these code pages.
    const char16_t* hit = std::find(high, high + 128, c);
    if (hit == high + 128) return false;
    out->push_back(static_cast<char>(0x80 + (hit - high)));
  }
  return true;
}

// Bits are only ever cleared, so the order in which names are added does not matter. Take the
// bytes k E9 p: Windows-1250 reads "kép"; 852 reads "kÚp" and loses its tidy bit; 437 reads a
// Greek letter and loses its fits bit.
void CodePageOfNames::Add(std::string_view name) {
  any_ = true;
  // p doubles as the CodePage value and the bit number, so the enum's first three values must stay
  // in this order.
  for (int p = 0; p < 3; ++p) {
    const uint8_t bit = 1u << p;
    if ((fits_ & bit) == 0) continue;
    const char16_t* high = HighHalf(static_cast<CodePage>(p));
    LetterKind before = kOther;
    bool before_high = false;
    for (char ch : name) {
      const auto b = static_cast<unsigned char>(ch);
      const bool is_high = b >= 0x80;
      const LetterKind kind = KindOf(is_high ? high[b - 0x80] : b);
      if (is_high && kind == kOther) {
        // One such byte rules the page out for good. Its tidy bit may stay set, which is harmless
        // because Result masks tidy_ with fits_.
        fits_ &= ~bit;
        break;
      }
      // Pairs wholly in ASCII are left out, since they read the same in each page and tell
      // nothing: "myFile" is no sign against any of them.
      if (kind == kCapital && before == kSmall && (is_high || before_high)) tidy_ &= ~bit;
      before = kind;
      before_high = is_high;
    }
  }
}

CodePage CodePageOfNames::Result() const {
  if (!any_) return CodePage::kCp1250;
  // First the pages that fit and read tidily, then those that merely fit. After the k E9 p of Add,
  // fits_ is 011 and tidy_ 101 in binary; together they leave 001, Windows-1250.
  for (const uint8_t among : {static_cast<uint8_t>(fits_ & tidy_), fits_}) {
    for (int p = 0; p < 3; ++p) {
      if ((among & (1u << p)) != 0) return static_cast<CodePage>(p);
    }
  }
  return CodePage::kNone;
}

bool IsUtf8(std::string_view s) {
  if (!HasNonAscii(s)) return true;
  char32_t c = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;  // ASCII, as most of every name is
    } else if (!NextUtf8(s, &i, &c)) {
      return false;
    }
  }
  return true;
}

bool HasNonAscii(std::string_view s) {
  // Eight bytes at a time: every name of a large package is looked at.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    // Copied with memcpy because the text need not be aligned for a 64-bit read. The mask picks
    // the top bit of each byte, so byte order makes no difference.
    uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) return true;
  }
  // The last zero to seven bytes, which do not fill a word.
  return std::any_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Checks nothing: c must be a Unicode code point other than a surrogate, or the bytes are not
// valid UTF-8. The euro sign 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8FromCp1250(std::string_view s) { return Utf8FromCodePage(s, CodePage::kCp1250); }

bool Cp1250FromUtf8(std::string_view s, std::string* out) { return CodePageFromUtf8(s, CodePage::kCp1250, out); }

std::string OtherEncoding(std::string_view name) {
  // ASCII has the same bytes in both encodings, so there is no second spelling to try.
  if (!HasNonAscii(name)) return {};
  if (!IsUtf8(name)) return Utf8FromCp1250(name);
  std::string cp1250;
  // cp1250 may be half filled after a failure, so an empty string is returned instead.
  return Cp1250FromUtf8(name, &cp1250) ? cp1250 : std::string();
}

std::string FoldCase(std::string_view s) {
  std::string out;
  FoldCaseInto(s, &out);
  return out;
}

// s must not view *folded, which is cleared before s is read.
void FoldCaseInto(std::string_view s, std::string* folded) {
  std::string& out = *folded;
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
      // Lead bytes C0 and C1 give less than 0x80, an overlong form; such bytes are copied
      // unchanged below.
      if (c >= 0x80) {
        char32_t f = FoldCodePoint(c);
        // Folding stays within U+0080 to U+07FF, so two bytes replace two: Ő, C5 90, becomes C5
        // 91.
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
  return FoldCase(a) == FoldCase(b);
}

namespace {

// Iterative glob match over folded strings: on a mismatch, go back to the
// last `*` and let it swallow one more character.
bool Glob(std::string_view p, std::string_view n) {
  // star is the position of the last `*` met, and mark is where in the name the text after it is
  // being tried. "*ab" against "aab" fails at the second a, goes back with mark 1, and then
  // matches.
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      // Only the last `*` needs retrying: whatever an earlier one could swallow, this one can
      // swallow too.
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left over match the empty run; any other remaining pattern character means the name was
  // too short.
  return pi == p.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::string p = FoldCase(pattern);
  std::string n = FoldCase(name);
  if (Glob(p, n)) return true;
  // "data.*" is tried again as "data" against a name without a dot, so it matches "data" itself.
  if (p.size() >= 2 && p.ends_with(".*") && n.find('.') == std::string::npos) {
    return Glob(std::string_view(p).substr(0, p.size() - 2), n);
  }
  return false;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Bytes from 0x80 up pass unchanged, so UTF-8 letters stay readable. A backslash is not escaped
// either, so the result is for display and cannot be turned back into the name reliably.
std::string Printable(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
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

// Judges the text alone and never asks the file system, so links are not followed.
Leaves LeavesFolder(std::string_view relative) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!relative.empty() && separator(relative[0])) return Leaves::kAbsolute;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (relative.size() >= 2 && relative[1] == ':' && letter(relative[0])) return Leaves::kDrive;
  int depth = 0;
  size_t pos = 0;
  // With <=, an empty path or one ending in a separator gets one last empty part, which counts for
  // nothing.
  while (pos <= relative.size()) {
    size_t end = pos;
    while (end < relative.size() && !separator(relative[end])) ++end;
    std::string_view part = relative.substr(pos, end - pos);
    if (part == "..") {
      // Tested at each step, not at the end: "../a" finishes at depth 0 but has left the folder on
      // the way. "a/../b" goes 1, 0, 1 and stays inside.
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
