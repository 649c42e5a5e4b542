#include "folder_trail.h"

#include <algorithm>
#include <utility>

#include "os.h"

namespace zipcore {
namespace {

// Whether the folder at prefix lies on the way to rel (or is rel itself).
bool OnTheWay(std::string_view prefix, std::string_view rel) {
  return rel.starts_with(prefix) && (rel.size() == prefix.size() || IsSeparator(rel[prefix.size()]));
}

size_t LowestBit(size_t n) { return n & (~n + 1); }

// Whether the folder at depth stays open while the trail's last folder lies
// at target: those at the last two depths, and those further up while no more
// than twice their depth's lowest set bit above it.
bool Keeps(size_t depth, size_t target) { return depth + 1 >= target || target - depth <= 2 * LowestBit(depth); }

}  // namespace

const Folder* FolderTrail::Open(std::string_view rel, int* err) {
  std::vector<std::string_view> parts;
  if (!SplitRelative(rel, &parts)) {
    Folder refused;
    refused.OpenIn(root_, rel);  // the error a walk from the root gives
    *err = refused.error();
    return nullptr;
  }
  if (parts.empty()) return &root_;
  while (!held_.empty() && !OnTheWay(held_.back().rel, rel)) held_.pop_back();
  size_t depth = held_.empty() ? 0 : held_.back().depth;
  const size_t target = parts.size();
  Folder passed;  // the folder last opened on the way, when not kept
  const Folder* at = held_.empty() ? &root_ : &held_.back().folder;
  for (; depth < target; ++depth) {
    std::string_view part = parts[depth];
    Folder next;
    if (!next.OpenIn(*at, part)) {
      *err = next.error();
      return nullptr;
    }
    if (Keeps(depth + 1, target)) {
      size_t end = static_cast<size_t>(part.data() + part.size() - rel.data());
      held_.push_back({std::string(rel.substr(0, end)), depth + 1, std::move(next)});
      at = &held_.back().folder;
    } else {
      passed = std::move(next);
      at = &passed;
    }
  }
  held_.erase(std::remove_if(held_.begin(), held_.end(), [target](const Held& h) { return !Keeps(h.depth, target); }),
              held_.end());
  return &held_.back().folder;
}

}  // namespace zipcore
