#include "package_place.h"

#include <string_view>
#include <vector>

#include "names.h"
#include "os.h"
#include "own_text.h"

namespace zipcore {
namespace {

// As many links as the system follows in one name before it gives up.
constexpr int kMaxLinks = 40;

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

// One walk from a root to a package, a part at a time. Each step either
// goes on (true) or ends the walk: at the package's name (at_leaf()), or
// failing with *why and *err.
class Walk {
 public:
  Walk(const std::string& guarded_real, ReachError* why, int* err) : guarded_real_(guarded_real), why_(why), err_(err) {
    *why_ = ReachError::kSystem;
    *err_ = 0;
  }

  // Opens the root of full_path and queues the parts after it.
  bool Start(const std::string& full_path) {
    const size_t root_len = RootLength(full_path);
    if (root_len == 0) return Fail(NoFolderCode());
    parts_.PushFront(full_path.substr(root_len));
    if (parts_.empty()) return Fail(NoFolderCode());
    return cur_.Open(full_path.substr(0, root_len)) || Fail(cur_.error());
  }

  // Takes the next part: climbs, follows a link, enters a folder, or stops
  // at the last part, which names the package.
  bool Step() {
    std::string part = parts_.Pop();
    const bool last = parts_.empty();
    if (part == "..") return Climb(last);
    if (last && HasWildcards(part)) return Refuse(ReachError::kWildcard);
    PathInfo info;
    if (!Look(part, last, &info)) return false;
    if (info.kind == EntryKind::kLink) return Follow(part, last);
    if (last) {
      leaf_ = std::move(part);
      return true;
    }
    return Enter(part, info);
  }

  bool at_leaf() const { return !leaf_.empty(); }

  // The place reached, once at_leaf().
  void Place(PackagePlace* place) {
    place->folder = std::move(cur_);
    place->leaf = std::move(leaf_);
    place->path = place->folder.path();
    if (place->path.empty() || !IsSeparator(place->path.back())) place->path.push_back(kSeparator);
    place->path += place->leaf;
    *why_ = ReachError::kNone;
  }

 private:
  bool Fail(int err) {
    *err_ = err;
    return false;
  }
  bool Refuse(ReachError why) {
    *why_ = why;
    return false;
  }

  bool Climb(bool last) {
    Folder up;
    if (!up.OpenParent(cur_)) return Fail(up.error());
    cur_ = std::move(up);
    return !last || Fail(NoFolderCode());  // a name ending in ".." names a folder
  }

  // Facts about part; a last part that does not exist is a new package,
  // unless a link's target named it: nothing is created through a link.
  bool Look(const std::string& part, bool last, PathInfo* info) {
    int e = 0;
    if (StatIn(cur_, part, false, info, &e)) return true;
    if (!last || !IsNotFound(e)) return Fail(e);
    if (leaf_from_link_) return Refuse(ReachError::kLinkToNothing);
    info->kind = EntryKind::kNone;
    return true;
  }

  // Whether a link in the current folder is the pack's: the current folder
  // lies inside the guarded one (or cannot be placed, and is taken to).
  bool InGuardedFolder() const {
    if (guarded_real_.empty()) return false;
    const std::string here = RealPathOf(cur_);
    return here.empty() || IsWithin(here, guarded_real_);
  }

  // Puts the target of the link part in front of the parts still to walk.
  bool Follow(const std::string& part, bool last) {
    if (InGuardedFolder()) return Refuse(ReachError::kGuardedLink);
    if (++links_ > kMaxLinks) return Fail(TooManyLinksCode());
    std::string target;
    int e = 0;
    if (!ReadLinkIn(cur_, part, &target, &e)) {
      return last && IsNotFound(e) ? Refuse(ReachError::kLinkToNothing) : Fail(e);
    }
    if (last) leaf_from_link_ = true;
    const size_t target_root = RootLength(target);
    parts_.PushFront(target.substr(target_root));
    if (parts_.empty()) return Fail(NoFolderCode());  // a link to a root
    return target_root == 0 || cur_.Open(target.substr(0, target_root)) || Fail(cur_.error());
  }

  bool Enter(const std::string& part, const PathInfo& info) {
    if (info.kind != EntryKind::kFolder) return Fail(NoFolderCode());
    Folder next;
    // Fails when replaced by a link or removed since it was looked at.
    if (!next.OpenIn(cur_, part)) return Fail(next.error());
    cur_ = std::move(next);
    return true;
  }

  const std::string& guarded_real_;
  ReachError* why_;
  int* err_;
  PartQueue parts_;
  Folder cur_;
  std::string leaf_;
  int links_ = 0;
  bool leaf_from_link_ = false;  // the last part came from a link's target
};

}  // namespace

bool ReachPackage(const std::string& full_path, const std::string& guarded_real, PackagePlace* place,
                  ReachError* why, int* err) {
  Walk walk(guarded_real, why, err);
  if (!walk.Start(full_path)) return false;
  while (!walk.at_leaf()) {
    if (!walk.Step()) return false;
  }
  walk.Place(place);
  return true;
}

std::string FullPathOfWritten(const std::string& written) {
  return FullPathOf(ResolvePath(written.empty() ? "." : written));
}

bool ReachWrittenPackage(const std::string& written, const std::string& written_source, PackagePlace* place,
                         ReachError* why, int* err) {
  const std::string guarded = RealPath(FullPathOfWritten(written_source));
  return ReachPackage(FullPathOfWritten(written), guarded, place, why, err);
}

std::string ReachErrorText(ReachError why) {
  switch (why) {
    case ReachError::kGuardedLink: return OwnText(Hu::kReachGuardedLink);
    case ReachError::kLinkToNothing: return OwnText(Hu::kReachLinkToNothing);
    case ReachError::kWildcard: return OwnText(Hu::kReachWildcard);
    case ReachError::kNone:
    case ReachError::kSystem: break;
  }
  return OwnText(Hu::kReachOther);
}

}  // namespace zipcore
