#include "message_line.h"

#include <cstdio>

namespace shell {

void WriteMessageLine(const std::string& title, const std::string& text) {
  std::string line = title + ": " + text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace shell
