// Any bytes as a raw command line: the splitter must end and hand out
// arguments that are non-empty and free of quotes, and quoting each of them
// again must give the same arguments back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = SplitCommandLine(raw);
  size_t bytes = 0;
  std::string requoted;
  for (const std::string& arg : args) {
    if (arg.empty() || arg.find('"') != std::string::npos) std::abort();
    bytes += arg.size();
    requoted += " \"" + arg + "\"";
  }
  if (bytes > size) std::abort();
  if (SplitCommandLine(requoted) != args) std::abort();
  return 0;
}
