// Names as written in a script, as this system finds them. Windows finds
// names without regard to case and takes either separator already; a part
// that does not exist as written is looked for as the same text in the
// other encoding (a script saved in UTF-8 names in UTF-8 what the system
// names in its ANSI code page).
#include <algorithm>

#include "names.h"
#include "os.h"

namespace zipcore {

std::string ResolvePath(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '/', '\\');
  if (native.empty() || PathExists(native) || !HasNonAscii(native)) return native;
  std::string out;
  size_t pos = 0;
  bool resolving = true;  // stops at the first part that cannot be found
  while (pos <= native.size()) {
    const size_t end = std::min(native.find('\\', pos), native.size());
    const std::string part = native.substr(pos, end - pos);
    const size_t part_at = out.size();
    out.append(part);
    if (resolving && HasNonAscii(part) && !HasWildcards(part) && !PathExists(out)) {
      const std::string other = OtherEncoding(part);
      out.replace(part_at, std::string::npos, other);
      if (other.empty() || !PathExists(out)) {
        out.replace(part_at, std::string::npos, part);
        resolving = false;
      }
    }
    if (end == native.size()) break;
    out.push_back('\\');
    pos = end + 1;
  }
  return out;
}

}  // namespace zipcore
