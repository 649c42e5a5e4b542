// Names as written in a script, as this system finds them: on Windows, whose
// names are found without regard to case already, only `/` becomes `\`.
#include <algorithm>

#include "names.h"

namespace zipcore {

std::string ResolvePath(std::string_view path) {
  // The system finds names without regard to case and takes either separator.
  std::string native(path);
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

}  // namespace zipcore
