// What one line of an install script is. The run, its check and the pass
// that looks for packages held open all take a line's shape from
// ClassifyLine, so that they agree line for line.
//
// A line whose first byte is `!` is a package line; its name is the rest,
// exactly as written: no blank is trimmed and no separator added (`!` alone
// names the game's folder itself, which is no package). Any other line that
// is not empty is a file line, handed to the zip component exactly as
// written; the component reads its own conventions off it (ParseSpec:
// blanks and control characters trimmed, `>` or `|` first, `<password`).
// An empty line is neither and leaves no trace. A script has no comments.
#pragma once

#include <string>
#include <string_view>

#include "zipmaster.h"

struct ScriptLine {
  enum class Kind {
    kEmpty,
    kPackage,
    kFile,
  };
  Kind kind = Kind::kEmpty;
  // A package line's name, or a file line as written: a view into the line.
  std::string_view text;
  // A file line as the component reads it (its spec, password and
  // sub-folder switch); empty for other lines.
  zipmaster::SpecLine spec;

  // Shapes the run takes as written that their writer most likely did not
  // mean; a check points them out.
  bool blanks_only = false;         // a file line of blanks (space, tab) only: it is no empty line
  bool name_ends_in_blank = false;  // a package name whose last byte is a blank, part of the name
  bool doubled_separator = false;   // `\` or `/` (both separate folders) twice in a row in text
  bool looks_like_comment = false;  // text starts, after blanks, with `#`, `;` or `//`
};
ScriptLine ClassifyLine(std::string_view line);

// A file line as it may be shown or logged: a password after `<` (the
// component's way of asking for encryption) becomes "***". A `<` that the
// component takes for no password (nothing or a blank after it) asks for no
// encryption, and the line is kept as written.
std::string MaskPassword(const std::string& line);
