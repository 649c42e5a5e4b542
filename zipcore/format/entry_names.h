// Entry names as the zip format keeps them: in UTF-8 when an entry's flag
// says so, in a code page (names.h) otherwise, and the key by which two
// names are one entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "names.h"

namespace zipcore {

// The text an entry name stands for, in UTF-8: the bytes themselves when
// utf8_flag says so or they are well-formed UTF-8, otherwise read in the
// code page (Windows-1250 for names found in a folder or written in a
// script; a package's own names in the code page CodePageOfNames found).
std::string NameText(std::string_view name, bool utf8_flag, CodePage page = CodePage::kCp1250);

// The form of an entry name that tells whether two names are one entry:
// the text the name stands for (NameText: UTF-8 when utf8_flag says so,
// the code page otherwise), letter case folded, and `\` (which tools on
// Windows write) read as `/`. An add replaces the entries whose key a new
// file's name has, keeps one of the files found under one key, and a check
// tells by it which earlier line added an entry.
std::string MatchKey(std::string_view name, bool utf8_flag, CodePage page = CodePage::kCp1250);
// The same into *key, whose memory is reused.
void MatchKeyInto(std::string_view name, bool utf8_flag, CodePage page, std::string* key);

// A hash of an ASCII name's MatchKey (A to Z folded, `\` read as `/`),
// worked out eight bytes at a time with no key built: the directory reader
// takes it of every name, so that an add keys only the names whose hash a
// new name's key has. kBeyondAscii for a name with a byte beyond ASCII,
// whose key is built whole (and may be ASCII: a letter that folds to one).
inline constexpr uint32_t kBeyondAscii = 0;
uint32_t AsciiKeyHash(std::string_view name);

}  // namespace zipcore
