// Finding an add's files. Install scripts are written on Windows, so a spec
// is read the way Windows reads it (either separator, names without regard to
// case) while the walk itself stays cheap enough for folders of 100,000
// files: one listing per folder, a stat only for the names that match.
#include "find_files.h"

#include <algorithm>
#include <utility>

#include "folder_trail.h"
#include "names.h"
#include "os.h"
#include "own_text.h"

namespace delzip {
namespace {

using zipcore::EntryKind;
using zipcore::kSeparator;

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || !zipcore::IsSeparator(path.back())) path.push_back(kSeparator);
  path.append(name);
  return path;
}

// The spec as folder parts and a last part, with "." and ".." taken out
// lexically. Fails when the spec leaves the root: a leading separator, a
// drive letter, or ".." above the root. *names_folder is set when the spec
// ends in a separator, ".", or "..".
bool SplitSpec(std::string_view spec, std::vector<std::string>* parts, bool* names_folder) {
  if (spec.find('\0') != std::string_view::npos || zipcore::LeavesFolder(spec) != zipcore::Leaves::kNo) return false;
  std::string s = zipcore::ToSlashes(spec);
  *names_folder = false;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t slash = std::min(s.find('/', pos), s.size());
    std::string_view part = std::string_view(s).substr(pos, slash - pos);
    bool last = slash == s.size();
    if (part == "..") {
      parts->pop_back();  // never above the root: LeavesFolder said so
    } else if (!part.empty() && part != ".") {
      parts->emplace_back(part);
    }
    if (last) *names_folder = part.empty() || part == "." || part == "..";
    pos = slash + 1;
  }
  return true;
}

using zipcore::IsWithin;
using zipcore::RealPath;

std::string LeadsOutside(const std::string& what, const std::string& root) {
  return OwnText(Hu::kLeadsOutside, {what, root});
}

// real below real_root, as a path relative to it (empty for the root itself);
// false when it does not lie there.
bool RelativeTo(const std::string& real, const std::string& real_root, std::string* rel) {
  if (!IsWithin(real, real_root)) return false;
  size_t skip = real_root.size();
  if (skip < real.size() && zipcore::IsSeparator(real[skip])) ++skip;
  *rel = real.substr(skip);
  return true;
}

bool IsDotName(std::string_view name) { return name.starts_with('.'); }

std::string JoinRel(const std::string& rel, std::string_view name) {
  return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

// One walk: the name pattern, the options, and the folders still to list.
// Every folder is listed, and every file later read, through the root folder
// opened once, by a path without links: a folder swapped for a link after it
// was listed cannot send a read elsewhere. The folders are listed depth
// first, each opened from the folders the trail keeps on its way: a deep
// tree costs about one open per folder, not one per part of its path.
class Finder {
 public:
  // real_root: where root really is; links among the files that lead outside
  // it fail the walk.
  Finder(const zipcore::Folder& root, std::string_view pattern, const FindOptions& options, std::string real_root,
         std::vector<FoundFile>* out)
      : trail_(root),
        real_root_(std::move(real_root)),
        match_all_(pattern == "*" || pattern == "*.*"),
        literal_(!zipcore::HasWildcards(pattern)),
        pattern_(pattern),
        other_pattern_(zipcore::OtherEncoding(pattern)),
        options_(options),
        out_(out) {}

  // Lists the folder rel below the root (and with recurse the folders below
  // it); shown is its path for messages and the found files' paths, prefix
  // the entry name's folder part for the files found directly in it.
  bool Walk(std::string rel, std::string shown, std::string prefix, std::string* error) {
    std::vector<Pending> pending;
    pending.push_back({std::move(rel), std::move(shown), std::move(prefix)});
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      if (!ListFolder(next, &pending, error)) return false;
      if (!outside_.empty()) {
        *error = LeadsOutside(outside_, real_root_);
        return false;
      }
    }
    return true;
  }

 private:
  struct Pending {
    std::string rel;     // below the root, without links
    std::string shown;   // the folder's path as the spec led to it
    std::string prefix;  // entry names' folder part
  };

  bool ListFolder(const Pending& dir, std::vector<Pending>* pending, std::string* error) {
    int err = 0;
    const zipcore::Folder* folder = trail_.Open(dir.rel, &err);
    zipcore::FolderReader reader;
    if (folder == nullptr || !reader.OpenIn(*folder, "")) {
      if (folder != nullptr) err = reader.error();
      // A folder that is not there (or went away) holds nothing to add.
      if (zipcore::IsNoFolder(err)) return true;
      *error = OwnText(Hu::kFolderUnreadable, {dir.shown, zipcore::ErrorText(err)});
      return false;
    }
    // A literal name takes one file per folder: the exact spelling, or else
    // the first spelling that differs only in case, or else the first that
    // spells the same text in the other encoding.
    std::string literal_hit, other_hit;
    bool literal_exact = false;
    std::string_view name;
    EntryKind type = EntryKind::kNone;
    bool hidden = false;
    while (reader.Next(&name, &type, &hidden)) {
      // A dot-file is still taken when the spec spells out its name: the
      // script names it (on Windows, where the pack was made, it is not
      // hidden; Wine marks it hidden, so the spelling decides, not the
      // attribute). Wildcards pass over it, and the sub-folder search over
      // dot-folders, whatever the name part.
      if (!options_.hidden && hidden && !(literal_ && type != EntryKind::kFolder && IsDotName(name))) continue;
      // Such a name would read as folders on the platform the package is for.
      if (name.find('\\') != std::string_view::npos) continue;
      if (type == EntryKind::kFolder) {
        if (options_.recurse) {
          pending->push_back({JoinRel(dir.rel, name), Join(dir.shown, name),
                              options_.dir_names ? dir.prefix + std::string(name) + "/" : dir.prefix});
        }
        continue;
      }
      if (type != EntryKind::kFile && type != EntryKind::kLink) continue;
      if (literal_) {
        if (literal_exact) continue;
        if (!zipcore::WildcardMatch(pattern_, name)) {
          if (MatchesOther(name) && (other_hit.empty() || name < other_hit)) other_hit = name;
          continue;
        }
        literal_exact = name == pattern_;
        if (literal_exact || literal_hit.empty() || name < literal_hit) literal_hit = name;
      } else if (match_all_ || zipcore::WildcardMatch(pattern_, name) || MatchesOther(name)) {
        Add(reader, dir, name);
      }
    }
    if (literal_hit.empty()) literal_hit = std::move(other_hit);
    if (!literal_hit.empty()) Add(reader, dir, literal_hit);
    return true;
  }

  // Whether name matches the pattern written in the other encoding.
  bool MatchesOther(std::string_view name) const {
    return !other_pattern_.empty() && zipcore::WildcardMatch(other_pattern_, name);
  }

  // Adds name when it is (or links to) a regular file. A link to a file
  // outside the root is noted instead (the walk then fails).
  void Add(zipcore::FolderReader& reader, const Pending& dir, std::string_view name) {
    zipcore::PathInfo st;
    if (!reader.Stat(name, false, &st)) return;
    std::string rel = JoinRel(dir.rel, name);
    if (st.kind == EntryKind::kLink) {
      // Where it leads, as a path below the root without links.
      std::string real = reader.RealPathOf(name);
      if (real.empty()) return;  // dangling, or a loop
      if (!RelativeTo(real, real_root_, &rel)) {
        if (outside_.empty()) outside_ = Join(dir.shown, name);
        return;
      }
      if (!reader.Stat(name, true, &st)) return;
    }
    if (st.kind != EntryKind::kFile) return;
    FoundFile& f = out_->emplace_back();
    f.path = Join(dir.shown, name);
    f.rel = std::move(rel);
    f.entry_name = dir.prefix;
    f.entry_name.append(name);
    f.size = st.size;
    f.mtime = st.mtime;
    f.mode = st.mode;
    f.id = st.id;
  }

  zipcore::FolderTrail trail_;
  std::string real_root_;
  std::string outside_;  // the first link found that leads outside the root
  bool match_all_;
  bool literal_;
  std::string pattern_;
  std::string other_pattern_;  // the pattern in the other encoding; empty when none
  const FindOptions& options_;
  std::vector<FoundFile>* out_;
};

// The root without trailing separators (a drive's root keeps its own).
std::string WithoutTrailingSeparators(const std::string& root) {
  std::string base = root;
  while (base.size() > 1 && zipcore::IsSeparator(base.back()) && !(base.size() == 3 && base[1] == ':')) {
    base.pop_back();
  }
  return base;
}

// The folder the spec names below base (its parts joined by "/") and the
// pattern of names in it. The last part is the pattern, unless the spec
// ends in a separator, "." or "..", or the part names a folder (one without
// wildcards: followed even as a link, since the script names it and it
// cannot loop); then the pattern is "*".
void SplitTarget(const std::string& base, const std::vector<std::string>& parts, bool names_folder,
                 std::string* spec_rel, std::string* pattern) {
  spec_rel->clear();
  *pattern = "*";
  if (parts.empty()) return;
  for (size_t i = 0; i + 1 < parts.size(); ++i) *spec_rel = JoinRel(*spec_rel, parts[i]);
  const std::string& last = parts.back();
  if (!names_folder && !zipcore::HasWildcards(last)) {
    zipcore::PathInfo st;
    names_folder = zipcore::StatPath(zipcore::ResolvePath(Join(base, JoinRel(*spec_rel, last))), true, &st) &&
                   st.kind == EntryKind::kFolder;
  }
  if (names_folder) {
    *spec_rel = JoinRel(*spec_rel, last);
  } else {
    *pattern = last;
  }
}

// Where the spec's folder lies on disk, each part found without regard to
// case, and with dir_names the entries' folder part: its parts as the disk
// spells them.
void Locate(const std::string& base, const std::string& spec_rel, bool dir_names, std::string* folder,
            std::string* prefix) {
  prefix->clear();
  if (spec_rel.empty()) {
    *folder = base;
    return;
  }
  *folder = zipcore::ResolvePath(Join(base, spec_rel));
  if (!dir_names) return;
  size_t start = folder->size();
  const auto part_count = static_cast<size_t>(std::count(spec_rel.begin(), spec_rel.end(), '/')) + 1;
  for (size_t n = 0; n < part_count && start > 0; ++n) start = folder->rfind(kSeparator, start - 1);
  *prefix = folder->substr(start + 1) + "/";
}

enum class Start {
  kWalk,     // the root is open and the folder placed below it
  kNothing,  // no root, or no such folder: nothing to add
  kOutside,  // a link among the spec's folder parts leads outside the root
};

// Opens the root for the walk (everything below is listed and read through
// it) and places the spec's folder below it as a path without links.
Start OpenForWalk(const std::string& base, const std::string& folder, zipcore::Folder* top, std::string* real_root,
                  std::string* walk_rel) {
  if (!top->Open(base)) return Start::kNothing;
  *real_root = zipcore::RealPathOf(*top);
  if (real_root->empty()) return Start::kNothing;
  // The spec's folder parts may be links (they are followed), but not out
  // of the root.
  const std::string real_folder = RealPath(folder);
  if (real_folder.empty()) return Start::kNothing;
  return RelativeTo(real_folder, *real_root, walk_rel) ? Start::kWalk : Start::kOutside;
}

}  // namespace

bool FindFiles(const std::string& root, std::string_view spec, const FindOptions& options,
               std::vector<FoundFile>* out, std::string* error, zipcore::Folder* root_folder) {
  out->clear();
  std::vector<std::string> parts;
  bool names_folder = false;
  if (!SplitSpec(spec, &parts, &names_folder)) {
    *error = OwnText(Hu::kSpecOutside, {spec, root});
    return false;
  }
  if (spec.empty()) return true;
  const std::string base = WithoutTrailingSeparators(root);
  if (!zipcore::IsFullPath(base)) {
    *error = OwnText(Hu::kRootNotFull, {root});
    return false;
  }
  std::string spec_rel, pattern;
  SplitTarget(base, parts, names_folder, &spec_rel, &pattern);
  if (!options.hidden && zipcore::HasWildcards(pattern) && zipcore::IsHiddenName(pattern)) return true;
  std::string folder, prefix;
  Locate(base, spec_rel, options.dir_names, &folder, &prefix);

  zipcore::Folder own_root;
  zipcore::Folder& top = root_folder != nullptr ? *root_folder : own_root;
  std::string real_root, walk_rel;
  switch (OpenForWalk(base, folder, &top, &real_root, &walk_rel)) {
    case Start::kNothing: return true;
    case Start::kOutside: *error = LeadsOutside(folder, root); return false;
    case Start::kWalk: break;
  }
  Finder finder(top, pattern, options, real_root, out);
  if (!finder.Walk(walk_rel, folder, prefix, error)) {
    out->clear();
    return false;
  }
  std::sort(out->begin(), out->end(), [](const FoundFile& a, const FoundFile& b) {
    return a.entry_name != b.entry_name ? a.entry_name < b.entry_name : a.path < b.path;
  });
  return true;
}

}  // namespace delzip
