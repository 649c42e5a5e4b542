// On POSIX systems stdout is always the one the program was started with,
// and the system's text is what a terminal reads.
#include "console_output.h"

#include "entry_names.h"
#include "message_line.h"
#include "names.h"

void UseParentConsoleForOutput() {}

void WriteOutput(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::string ConsoleLetters(std::string line) {
  if (zipcore::IsUtf8(line)) return line;
  std::string shown;
  shown.reserve(line.size() + line.size() / 4);
  for (size_t i = 0; i < line.size();) {
    const size_t n = shell::Utf8Length(line, i);
    if (n > 0) {
      shown.append(line, i, n);
      i += n;
    } else {
      shown += zipcore::Utf8FromCp1250(std::string_view(line).substr(i, 1));  // ASCII stays as it is
      ++i;
    }
  }
  return shown;
}

std::string ConsoleEntryName(const std::string& name, bool utf8_flag, zipcore::CodePage page) {
  return page == zipcore::CodePage::kNone ? name : zipcore::NameText(name, utf8_flag, page);
}
