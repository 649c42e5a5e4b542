#include "message_window.h"

#include <algorithm>
#include <vector>

namespace shell {
namespace {

constexpr int kMargin = 12, kGap = 12, kIcon = 32, kButtonWidth = 75, kButtonHeight = 25;
constexpr int kNarrowestText = 100;

// Breaks text into lines no wider than max_width: at spaces where it can,
// and inside a word that is wider than a line on its own, never where the
// cut would split a character. Line ends in text are kept. The lines come
// back joined by the measure's line end.
std::string WrapText(const std::string& text, int max_width, const TextMeasure& measure) {
  std::vector<std::string> lines;
  std::string line;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = std::min(text.find_first_of(" \n", pos), text.size());
    std::string word = text.substr(pos, end - pos);
    std::string joined = line.empty() ? word : line + ' ' + word;
    if (measure.width(joined) <= max_width) {
      line = std::move(joined);
    } else {
      if (!line.empty()) lines.push_back(std::move(line));
      while (measure.width(word) > max_width) {
        size_t cut = word.size() - 1;
        while (cut > 1 && (measure.width(word.substr(0, cut)) > max_width || measure.splits_character(word, cut))) {
          --cut;
        }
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
  for (const std::string& l : lines) wrapped += (wrapped.empty() ? "" : measure.line_end) + l;
  return wrapped;
}

}  // namespace

MessageIcon IconFor(TZipMessageKind kind) {
  return kind == TZipMessageKind::Error ? MessageIcon::kStop : MessageIcon::kInformation;
}

MessageLayout LayOutMessage(const std::string& text, int screen_width, const TextMeasure& measure) {
  MessageLayout l;
  l.text = WrapText(text, std::max(screen_width / 2 - 2 * kMargin - kIcon - kGap, kNarrowestText), measure);
  int text_w = 0, text_h = 0;
  measure.block(l.text, &text_w, &text_h);
  const int row_h = std::max(text_h, kIcon);
  l.width = std::max(2 * kMargin + kIcon + kGap + text_w, 2 * kMargin + kButtonWidth);
  l.height = kMargin + row_h + kGap + kButtonHeight + kMargin;
  l.icon = {kMargin, kMargin, kIcon, kIcon};
  l.label = {kMargin + kIcon + kGap, kMargin + (row_h - text_h) / 2, text_w, text_h};
  l.button = {(l.width - kButtonWidth) / 2, l.height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight};
  return l;
}

}  // namespace shell
