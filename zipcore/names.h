// Names as the game's platform treats them: case-insensitive, with `\` and
// `/` both separating folders, and `*` / `?` wildcards.
#pragma once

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

// `\` becomes `/`: scripts and arguments are written on Windows.
std::string ToSlashes(std::string_view path);

// The path with `\` read as `/`, and every folder or file name that does not
// exist exactly replaced by an existing one that differs only in case
// (folder by folder). Parts that exist in neither form, and parts holding
// wildcards, are kept as written. On Windows, whose names are found without
// regard to case already, only `/` becomes `\`.
std::string ResolvePath(std::string_view path);

}  // namespace zipcore
