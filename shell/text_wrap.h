// Word wrapping for the message windows of the desktop shells, which
// measure text in their own toolkit's units and encode it in their own way.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace shell {

// Breaks text into lines no wider than max_width as width() measures them:
// at spaces where it can, and inside a word (a long path) that is wider than
// a line on its own, never where splits_character(word, cut) says a cut
// before byte cut would split a character. Line ends in text are kept. The
// lines come back joined by line_end.
std::string WrapText(const std::string& text, int max_width, const std::function<int(const std::string&)>& width,
                     const std::function<bool(const std::string& word, std::size_t cut)>& splits_character,
                     const std::string& line_end);

}  // namespace shell
