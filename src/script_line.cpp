/*
 * Sorts a script line by its first byte and notes odd shapes in it without changing or rejecting
 * anything. The returned text is a view, so the caller's line must outlive the ScriptLine.
 */
#include "script_line.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDoubledSeparator(std::string_view s) {
  // Mixed pairs count too: both `a\\b` and `a\/b` are reported.
  return std::adjacent_find(s.begin(), s.end(), [](char a, char b) { return IsSeparator(a) && IsSeparator(b); }) !=
         s.end();
}

bool LooksLikeComment(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  return text.starts_with('#') || text.starts_with(';') || text.starts_with("//");
}

}  // namespace

ScriptLine ClassifyLine(std::string_view line) {
  ScriptLine out;
  if (line.empty()) return out;
  if (line.front() == '!') {
    out.kind = ScriptLine::Kind::kPackage;
    out.text = line.substr(1);
    out.name_ends_in_blank = !out.text.empty() && IsBlank(out.text.back());
  } else {
    out.kind = ScriptLine::Kind::kFile;
    out.text = line;
    out.spec = zipmaster::ParseSpec(line);
    // The line is not empty here, so all_of cannot be true merely for lack of characters.
    out.blanks_only = std::all_of(line.begin(), line.end(), IsBlank);
  }
  out.doubled_separator = HasDoubledSeparator(out.text);
  out.looks_like_comment = LooksLikeComment(out.text);
  return out;
}

std::string MaskPassword(const std::string& line) {
  // Hidden exactly when the component takes a password from the line.
  if (zipmaster::ParseSpec(line).password.empty()) return line;
  // Everything after the first `<` goes, so `a.txt<key` becomes `a.txt<***` and the password's
  // length stays hidden too.
  return line.substr(0, line.find('<') + 1) + "***";
}
