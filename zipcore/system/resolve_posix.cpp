// Names as written in a script, as this system finds them: `\` read as `/`,
// and each part that does not exist exactly found without regard to case,
// or else as the same text in the other encoding (a script saved on Windows
// names in Windows-1250 what the system names in UTF-8).
#include <algorithm>
#include <string>
#include <vector>

#include "names.h"
#include "os.h"

namespace zipcore {
namespace {

// An existing entry of folder whose name equals name without regard to
// case, or else name in the other encoding (OtherEncoding) without regard
// to case; the alphabetically first when several do.
bool FindNoCase(const std::string& folder, const std::string& name, std::string* found) {
  FolderReader reader;
  if (!reader.Open(folder.empty() ? "." : folder)) return false;
  const std::string folded = FoldCase(name);
  const std::string other = OtherEncoding(name);
  const std::string other_folded = FoldCase(other);
  std::vector<std::string> hits, other_hits;
  std::string_view n;
  while (reader.Next(&n)) {
    const std::string f = FoldCase(n);
    if (f == folded) hits.emplace_back(n);
    if (!other.empty() && f == other_folded) other_hits.emplace_back(n);
  }
  if (hits.empty()) hits = std::move(other_hits);
  if (hits.empty()) return false;
  *found = *std::min_element(hits.begin(), hits.end());
  return true;
}

}  // namespace

std::string ResolvePath(std::string_view path) {
  std::string in = ToSlashes(path);
  if (in.empty() || PathExists(in)) return in;

  std::string out;
  size_t pos = 0;
  if (in[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool resolving = true;  // stops at the first part that cannot be found
  // `out` grows in place: a path of many parts must not cost their square.
  while (pos <= in.size()) {
    size_t slash = in.find('/', pos);
    if (slash == std::string::npos) slash = in.size();
    std::string part = in.substr(pos, slash - pos);
    size_t folder_len = out.size();
    if (!out.empty() && out.back() != '/') out.push_back('/');
    size_t part_at = out.size();
    out.append(part);
    if (resolving && !part.empty() && part != "." && part != ".." && !HasWildcards(part) && !PathExists(out)) {
      std::string found;
      if (FindNoCase(folder_len == 0 ? "." : out.substr(0, folder_len), part, &found)) {
        out.replace(part_at, std::string::npos, found);
      } else {
        resolving = false;
      }
    }
    if (part.empty() && slash != in.size()) out.resize(folder_len);
    if (slash == in.size()) break;
    pos = slash + 1;
  }
  // Keep a trailing separator as written.
  if (in.back() == '/' && (out.empty() || out.back() != '/')) out.push_back('/');
  return out;
}

}  // namespace zipcore
