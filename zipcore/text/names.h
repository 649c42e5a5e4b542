// Names as the game's platform treats them: case-insensitive, with `\` and
// `/` both separating folders, and `*` / `?` wildcards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zipcore {

// A canonical lower-case form for comparing names without regard to case:
// ASCII letters, and in UTF-8 the Latin-1 and Latin Extended-A letters
// (á, Ő, ű, ...). Other bytes are kept as they are.
std::string FoldCase(std::string_view s);
// The same into *out, whose memory is reused (for many names in a row).
void FoldCaseInto(std::string_view s, std::string* out);

bool EqualsNoCase(std::string_view a, std::string_view b);

// Matches a name against a pattern with `*` (any run, also empty) and `?`
// (one character), without regard to case. As on the game's platform, a
// pattern ending in ".*" also matches a name without any dot ("*.*" matches
// every name).
bool WildcardMatch(std::string_view pattern, std::string_view name);

bool HasWildcards(std::string_view s);

// A name as a message may show it: each control byte (below 0x20, and 0x7F),
// which a package's names can hold, as \xHH (a NUL would end the message).
std::string Printable(std::string_view name);

// Whether a path written relative to a folder leaves it, and how: absolute
// (a leading `\` or `/`, a UNC name among them), a drive letter ("C:\x",
// "c:x"), or `..` parts that climb above the folder (`\` and `/` both
// separate). The one rule for script lines and package names alike.
enum class Leaves { kNo, kAbsolute, kDrive, kClimbs };
Leaves LeavesFolder(std::string_view relative);

// Encodings. A name reaches the program in the bytes of whoever wrote it:
// a script saved on Windows in its code page (Windows-1250 for the games'
// Hungarian names, and the log's own), a script or a file system in UTF-8,
// a package entry in UTF-8 when its flag says so and in the code page of
// the system that wrote it otherwise. Where bytes name nothing, the same
// text in the other encoding is tried.

// Whether s is well-formed UTF-8 (ASCII is).
bool IsUtf8(std::string_view s);
// Whether s holds a byte above 0x7F.
bool HasNonAscii(std::string_view s);
// Appends code point c to *out as UTF-8.
void AppendUtf8(char32_t c, std::string* out);
// s, read as Windows-1250, in UTF-8.
std::string Utf8FromCp1250(std::string_view s);
// The UTF-8 text s in Windows-1250, into *out; false when s is not UTF-8 or
// holds a character Windows-1250 lacks.
bool Cp1250FromUtf8(std::string_view s, std::string* out);

// The code pages a name without the UTF-8 flag may be written in:
// Windows-1250 (a Hungarian Windows' own, the log's and the scripts'), and
// the DOS code pages that Windows' compressed folders and older zip tools
// write, 852 (on a Hungarian Windows) and 437 (on an English one). kNone:
// names that fit none of them, taken as their bytes (never decoded).
enum class CodePage : uint8_t { kCp1250, kCp852, kCp437, kNone };
// The code page's name, for messages ("Windows-1250", "DOS 852", ...).
const char* CodePageName(CodePage page);
// s, read in the code page, in UTF-8 (kNone: s as it is).
std::string Utf8FromCodePage(std::string_view s, CodePage page);
// The UTF-8 text s in the code page, into *out; false when s is not UTF-8
// or holds a character the code page lacks (always, for kNone).
bool CodePageFromUtf8(std::string_view s, CodePage page, std::string* out);

// Which code page a package's names without the UTF-8 flag are in, told
// from the names among them that are no UTF-8 (Add each). A code page fits
// when every byte beyond ASCII of every name is a Latin letter in it; a
// fitting one reads tidily when no capital follows a small letter where
// either is beyond ASCII ("kÚp" is no name; "Kép" is). The first tidy one
// wins, else the first that fits,
// in the order Windows-1250, 852, 437: the letters Hungarian uses most
// (á é í ó ö ő ü) are in 852 bytes that Windows-1250 leaves to
// punctuation, controls or nothing, so a package in 852 fails 1250 at
// once, while 1250's á é í are letters in 852 too (ß Ú Ý); 852 and 437
// agree on the Western letters they share, and where a name fits both,
// 852 holds the Hungarian ő ű Ő Ű and 437 the French and Spanish letters
// that 852 reads as capitals within a word. A package whose names fit no
// code page is kNone: its names are matched only by their bytes.
class CodePageOfNames {
 public:
  void Add(std::string_view name);
  // kCp1250 when no name was added (nothing needs decoding).
  CodePage Result() const;

 private:
  uint8_t fits_ = 0x7;  // a bit for each code page, in CodePage's order
  uint8_t tidy_ = 0x7;
  bool any_ = false;
};

// The spelling of name in the other encoding: a UTF-8 name with letters
// beyond ASCII in Windows-1250, a name that is not UTF-8 in UTF-8 (read as
// Windows-1250). Empty when there is none: an ASCII name, or one with a
// character Windows-1250 lacks.
std::string OtherEncoding(std::string_view name);

// `\` becomes `/`: scripts and arguments are written on Windows.
std::string ToSlashes(std::string_view path);

}  // namespace zipcore
