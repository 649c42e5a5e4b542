/*
 * Fills lines greedily: each word joins the open line while the result still measures within the
 * limit, and otherwise starts a new one, cut into pieces first if it is too wide alone.
 */
#include "text_wrap.h"

#include <algorithm>
#include <vector>

namespace shell {

std::string WrapText(const std::string& text, int max_width, const std::function<int(const std::string&)>& width,
                     const std::function<bool(const std::string& word, std::size_t cut)>& splits_character,
                     const std::string& line_end) {
  std::vector<std::string> lines;
  std::string line;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = std::min(text.find_first_of(" \n", pos), text.size());
    std::string word = text.substr(pos, end - pos);
    // An empty word between two spaces still adds its space, so "a  b" keeps both.
    std::string joined = line.empty() ? word : line + ' ' + word;
    if (width(joined) <= max_width) {
      line = std::move(joined);
    } else {
      if (!line.empty()) lines.push_back(std::move(line));
      while (width(word) > max_width) {
        // Counts down from one byte short of the whole word, so the first acceptable cut gives the
        // longest piece.
        size_t cut = word.size() - 1;
        while (cut > 1 && (width(word.substr(0, cut)) > max_width || splits_character(word, cut))) --cut;
        lines.push_back(word.substr(0, cut));
        word.erase(0, cut);
      }
      line = std::move(word);
    }
    if (end < text.size() && text[end] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    }
    pos = end + 1;
  }
  lines.push_back(std::move(line));
  std::string wrapped;
  for (const std::string& l : lines) wrapped += (wrapped.empty() ? "" : line_end) + l;
  return wrapped;
}

}  // namespace shell
