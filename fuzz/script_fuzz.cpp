// Any bytes as an install script: the reader must end, and hand out lines
// that hold no line end.
#include <cstdlib>

#include "fuzz_file.h"
#include "script_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile input(data, size);
  ScriptReader script;
  script.Open(input.path());
  size_t lines = 0;
  do {
    std::string line = script.ReadLine();
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();
    if (++lines > size + 1) std::abort();  // every line but the first takes a byte
  } while (!script.Eof());
  script.Close();
  return 0;
}
