// Opening folder after folder below one root folder, cheaply.
//
// Folder::OpenIn walks a path from its root one part at a time, which is
// what keeps a link swapped in from steering an open; but a walk that opens
// every folder of a deep tree so pays for each folder as many opens as it
// is deep: a chain of D folders costs D * D / 2. FolderTrail keeps some of
// the folders on the way to the last one it opened, and walks a new path
// from the deepest of them that lies on it: a search that goes from one
// folder to a sub-folder or a near sibling, or files read in the order of
// their paths, then cost an open or two per folder. It keeps those at the
// last two depths and, further up, ever fewer (depth j while the last
// folder lies at most twice j's lowest set bit below it): about log2(D)
// handles at depth D, and a step back up by L folders reopens at most
// about 2L of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"

namespace zipcore {

class FolderTrail {
 public:
  // root must stay open while the trail is used.
  explicit FolderTrail(const Folder& root) : root_(root) {}
  FolderTrail(const FolderTrail&) = delete;
  FolderTrail& operator=(const FolderTrail&) = delete;

  // The folder rel below the root ("" for the root itself), walked as
  // Folder::OpenIn walks it: the parts past the deepest folder kept on the
  // way are opened one at a time, without following links. nullptr when a
  // part cannot be opened (or is ".."), with the system error number in
  // *err. The folder stays valid until the next call.
  const Folder* Open(std::string_view rel, int* err);

 private:
  struct Held {
    std::string rel;  // as given, up to this folder
    size_t depth;     // its parts below the root
    Folder folder;
  };

  const Folder& root_;
  std::vector<Held> held_;  // along one path from the root, shallowest first
};

}  // namespace zipcore
