#include "package_place.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "names.h"
#include "os.h"

namespace zipcore {
namespace {

// As many links as the system follows in one name before it gives up.
constexpr int kMaxLinks = 40;

#ifdef _WIN32
constexpr int kTooManyLinks = 1921;  // ERROR_CANT_RESOLVE_FILENAME
constexpr int kNoFolder = 267;       // ERROR_DIRECTORY
#else
constexpr int kTooManyLinks = ELOOP;
constexpr int kNoFolder = ENOTDIR;
#endif

// The parts still to walk: what is left of the path, with the targets of
// links met on the way put in front. Parts are taken one at a time, so a
// name of a million parts costs no more memory than its own text.
class PartQueue {
 public:
  // Puts rest's parts before those still waiting.
  void PushFront(std::string rest) {
    pieces_.push_back({std::move(rest), 0});
    SkipEmpty();
  }
  bool empty() const { return pieces_.empty(); }
  // Takes the next part ("." and empty parts are never given; ".." is).
  std::string Pop() {
    Piece& p = pieces_.back();
    size_t end = p.pos;
    while (end < p.text.size() && !IsSeparator(p.text[end])) ++end;
    std::string part = p.text.substr(p.pos, end - p.pos);
    p.pos = end;
    SkipEmpty();
    return part;
  }

 private:
  struct Piece {
    std::string text;
    size_t pos;
  };
  // Moves past separators and "." parts; drops pieces that are used up.
  void SkipEmpty() {
    while (!pieces_.empty()) {
      Piece& p = pieces_.back();
      while (p.pos < p.text.size()) {
        if (IsSeparator(p.text[p.pos])) {
          ++p.pos;
        } else if (p.text[p.pos] == '.' && (p.pos + 1 == p.text.size() || IsSeparator(p.text[p.pos + 1]))) {
          ++p.pos;
        } else {
          return;
        }
      }
      pieces_.pop_back();
    }
  }
  std::vector<Piece> pieces_;  // the next part is in the back one
};

}  // namespace

bool ReachPackage(const std::string& full_path, const std::string& guarded_real, PackagePlace* place,
                  ReachError* why, int* err) {
  *why = ReachError::kSystem;
  *err = 0;
  size_t root_len = RootLength(full_path);
  if (root_len == 0) {
    *err = kNoFolder;
    return false;
  }
  PartQueue parts;
  parts.PushFront(full_path.substr(root_len));
  if (parts.empty()) {
    *err = kNoFolder;
    return false;
  }
  Folder cur;
  if (!cur.Open(full_path.substr(0, root_len))) {
    *err = cur.error();
    return false;
  }
  int links = 0;
  bool leaf_from_link = false;  // the last part came from a link's target
  while (!parts.empty()) {
    std::string part = parts.Pop();
    bool last = parts.empty();
    if (part == "..") {
      Folder up;
      if (!up.OpenParent(cur)) {
        *err = up.error();
        return false;
      }
      cur = std::move(up);
      if (last) {
        *err = kNoFolder;  // names a folder
        return false;
      }
      continue;
    }
    PathInfo info;
    int e = 0;
    if (last && HasWildcards(part)) {
      *why = ReachError::kWildcard;
      return false;
    }
    if (!StatIn(cur, part, false, &info, &e)) {
      if (last && IsNotFound(e)) {
        if (leaf_from_link) {
          *why = ReachError::kLinkToNothing;
          return false;
        }
        info.kind = EntryKind::kNone;  // a new package
      } else {
        *err = e;
        return false;
      }
    }
    if (info.kind == EntryKind::kLink) {
      if (!guarded_real.empty()) {
        std::string here = RealPathOf(cur);
        // A folder that cannot be placed is taken to be inside.
        if (here.empty() || IsWithin(here, guarded_real)) {
          *why = ReachError::kGuardedLink;
          return false;
        }
      }
      std::string target;
      if (++links > kMaxLinks) {
        *err = kTooManyLinks;
        return false;
      }
      if (!ReadLinkIn(cur, part, &target, &e)) {
        if (last && IsNotFound(e)) {
          *why = ReachError::kLinkToNothing;
        } else {
          *err = e;
        }
        return false;
      }
      if (last) leaf_from_link = true;
      size_t target_root = RootLength(target);
      parts.PushFront(target.substr(target_root));
      if (parts.empty()) {
        *err = kNoFolder;  // a link to a root
        return false;
      }
      if (target_root > 0 && !cur.Open(target.substr(0, target_root))) {
        *err = cur.error();
        return false;
      }
      continue;
    }
    if (last) {
      place->leaf = std::move(part);
      break;
    }
    if (info.kind != EntryKind::kFolder) {
      *err = kNoFolder;
      return false;
    }
    Folder next;
    if (!next.OpenIn(cur, part)) {
      *err = next.error();  // replaced by a link or removed since it was looked at
      return false;
    }
    cur = std::move(next);
  }
  place->folder = std::move(cur);
  place->path = place->folder.path();
  if (place->path.empty() || !IsSeparator(place->path.back())) place->path.push_back(kSeparator);
  place->path += place->leaf;
  *why = ReachError::kNone;
  return true;
}

std::string ReachErrorText(ReachError why) {
  switch (why) {
    case ReachError::kGuardedLink: return "it is reached through a link inside the source folder";
    case ReachError::kLinkToNothing: return "it is a link that leads to no file";
    case ReachError::kWildcard: return "a package name may not hold * or ?";
    case ReachError::kNone:
    case ReachError::kSystem: break;
  }
  return "it cannot be reached";
}

}  // namespace zipcore
