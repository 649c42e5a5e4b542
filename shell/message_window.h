// The zip component's message window as both desktop shells build it: an
// icon for the message's kind, the text wrapped at half the screen's width
// beside it, one "&OK" button below, the whole centred on the screen. The
// shells measure text in their own toolkit's units and encoding and create
// the controls; where everything goes is decided here, in pixels of the
// window's client area.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "zip_host.h"

namespace shell {

enum class MessageIcon { kStop, kInformation };

// A stop icon for an error, the information icon for anything else.
MessageIcon IconFor(TZipMessageKind kind);

// The label of the window's one button; the & marks its access key.
inline constexpr char kMessageButton[] = "&OK";

// How a toolkit measures the text of a message window, in its font.
struct TextMeasure {
  // The width of one line.
  std::function<int(const std::string& line)> width;
  // True when cutting word before byte cut would split a character.
  std::function<bool(const std::string& word, std::size_t cut)> splits_character;
  // The width and height of the lines of text, joined by line_end, as the
  // toolkit would draw them.
  std::function<void(const std::string& text, int* width, int* height)> block;
  // What the toolkit breaks a line at: "\n" or "\r\n".
  std::string line_end;
};

struct Area {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};

struct MessageLayout {
  std::string text;  // wrapped, its lines joined by the measure's line_end
  int width = 0, height = 0;  // the client area
  Area icon, label, button;
};

// The window for text on a screen screen_width pixels wide: the text is
// broken at spaces, and inside a word (a long path) too wide for a line of
// its own, into lines no wider than the room half the screen leaves beside
// the icon (never less than 100 pixels); line ends in text are kept. The
// text sits beside the icon, centred on it when it is not as tall; the
// button is centred below both; the window is no narrower than its button
// with the margins.
MessageLayout LayOutMessage(const std::string& text, int screen_width, const TextMeasure& measure);

// Where a window size pixels wide (or high) starts so that it is centred
// on a screen screen pixels wide (or high).
inline int Centred(int screen, int size) { return (screen - size) / 2; }

}  // namespace shell
