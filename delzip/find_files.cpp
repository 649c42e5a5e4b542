// Finding an add's files. Install scripts are written on Windows, so a spec
// is read the way Windows reads it (either separator, names without regard to
// case) while the walk itself stays cheap enough for folders of 100,000
// files: one listing per folder, a stat only for the names that match.
#include "find_files.h"

#include <algorithm>
#include <utility>

#include "names.h"
#include "os.h"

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
  std::string s = zipcore::ToSlashes(spec);
  if (s.find('\0') != std::string::npos) return false;
  if (!s.empty() && s[0] == '/') return false;
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  *names_folder = false;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t slash = std::min(s.find('/', pos), s.size());
    std::string_view part = std::string_view(s).substr(pos, slash - pos);
    bool last = slash == s.size();
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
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
  return what + " is a symbolic link that leads outside the folder " + root +
         ": only files below that folder can be added.";
}

// One walk: the name pattern, the options, and the folders still to list.
class Finder {
 public:
  // real_root: the root with its links resolved; links among the files that
  // lead outside it fail the walk.
  Finder(std::string_view pattern, const FindOptions& options, std::string real_root, std::vector<FoundFile>* out)
      : real_root_(std::move(real_root)),
        match_all_(pattern == "*" || pattern == "*.*"),
        literal_(!zipcore::HasWildcards(pattern)),
        pattern_(pattern),
        options_(options),
        out_(out) {}

  // Lists folder (and with recurse the folders below it); prefix is the entry
  // name's folder part for the files found directly in it.
  bool Walk(std::string folder, std::string prefix, std::string* error) {
    std::vector<std::pair<std::string, std::string>> pending;
    pending.emplace_back(std::move(folder), std::move(prefix));
    while (!pending.empty()) {
      auto [dir, pre] = std::move(pending.back());
      pending.pop_back();
      if (!ListFolder(dir, pre, &pending, error)) return false;
      if (!outside_.empty()) {
        *error = LeadsOutside(outside_, real_root_);
        return false;
      }
    }
    return true;
  }

 private:
  bool ListFolder(const std::string& dir, const std::string& prefix,
                  std::vector<std::pair<std::string, std::string>>* pending, std::string* error) {
    zipcore::FolderReader reader;
    if (!reader.Open(dir)) {
      // A folder that is not there (or went away) holds nothing to add.
      if (reader.missing()) return true;
      *error = "Cannot read the folder " + dir + ": " + zipcore::ErrorText(reader.error()) + ".";
      return false;
    }
    // A literal name takes one file per folder: the exact spelling, or else
    // the first spelling that differs only in case.
    std::string literal_hit;
    bool literal_exact = false;
    std::string_view name;
    EntryKind type = EntryKind::kNone;
    bool hidden = false;
    while (reader.Next(&name, &type, &hidden)) {
      if (!options_.hidden && hidden) continue;
      // Such a name would read as folders on the platform the package is for.
      if (name.find('\\') != std::string_view::npos) continue;
      if (type == EntryKind::kFolder) {
        if (options_.recurse) {
          pending->emplace_back(Join(dir, name), options_.dir_names ? prefix + std::string(name) + "/" : prefix);
        }
        continue;
      }
      if (type != EntryKind::kFile && type != EntryKind::kLink) continue;
      if (literal_) {
        if (literal_exact || !zipcore::WildcardMatch(pattern_, name)) continue;
        literal_exact = name == pattern_;
        if (literal_exact || literal_hit.empty() || name < literal_hit) literal_hit = name;
      } else if (match_all_ || zipcore::WildcardMatch(pattern_, name)) {
        Add(reader, dir, prefix, name);
      }
    }
    if (!literal_hit.empty()) Add(reader, dir, prefix, literal_hit);
    return true;
  }

  // Adds name when it is (or links to) a regular file. A link to a file
  // outside the root is noted instead (the walk then fails).
  void Add(zipcore::FolderReader& reader, const std::string& dir, const std::string& prefix, std::string_view name) {
    std::string path = Join(dir, name);
    std::string_view leaf = std::string_view(path).substr(path.size() - name.size());
    zipcore::PathInfo st;
    if (!reader.Stat(leaf, false, &st)) return;
    if (st.kind == EntryKind::kLink) {
      std::string real = RealPath(path);
      if (real.empty()) return;  // dangling, or a loop
      if (!IsWithin(real, real_root_)) {
        if (outside_.empty()) outside_ = path;
        return;
      }
      if (!reader.Stat(leaf, true, &st)) return;
    }
    if (st.kind != EntryKind::kFile) return;
    FoundFile& f = out_->emplace_back();
    f.path = std::move(path);
    f.entry_name = prefix;
    f.entry_name.append(name);
    f.size = st.size;
    f.mtime = st.mtime;
    f.mode = st.mode;
  }

  std::string real_root_;
  std::string outside_;  // the first link found that leads outside the root
  bool match_all_;
  bool literal_;
  std::string pattern_;
  const FindOptions& options_;
  std::vector<FoundFile>* out_;
};

}  // namespace

bool FindFiles(const std::string& root, std::string_view spec, const FindOptions& options,
               std::vector<FoundFile>* out, std::string* error) {
  out->clear();
  std::vector<std::string> parts;
  bool names_folder = false;
  if (!SplitSpec(spec, &parts, &names_folder)) {
    *error = "\"" + std::string(spec) + "\" names a file outside the folder " + root +
             ": only files below that folder can be added.";
    return false;
  }
  if (spec.empty()) return true;

  std::string base = root;
  // A drive's root keeps its separator.
  while (base.size() > 1 && zipcore::IsSeparator(base.back()) && !(base.size() == 3 && base[1] == ':')) {
    base.pop_back();
  }
  if (!zipcore::IsFullPath(base)) {
    *error = "The folder \"" + root + "\" is not a full path.";
    return false;
  }

  std::string rel;
  for (const std::string& part : parts) rel = rel.empty() ? part : rel + "/" + part;
  if (!names_folder && !zipcore::HasWildcards(parts.back())) {
    // A spec without wildcards may name a folder (followed even as a link:
    // the script names it, so it cannot loop).
    zipcore::PathInfo st;
    names_folder = zipcore::StatPath(zipcore::ResolvePath(Join(base, rel)), true, &st) &&
                   st.kind == EntryKind::kFolder;
  }
  std::string pattern = "*";
  if (!names_folder) {
    pattern = std::move(parts.back());
    parts.pop_back();
    if (!options.hidden && zipcore::IsHiddenName(pattern)) return true;
  }

  // The folder as it exists on disk; its last parts.size() names, spelled as
  // on disk, become the entries' folder part.
  std::string folder = base;
  std::string prefix;
  if (!parts.empty()) {
    rel.clear();
    for (const std::string& part : parts) rel = rel.empty() ? part : rel + "/" + part;
    folder = zipcore::ResolvePath(Join(base, rel));
    size_t start = folder.size();
    for (size_t n = 0; n < parts.size() && start > 0; ++n) start = folder.rfind(kSeparator, start - 1);
    if (options.dir_names) prefix = folder.substr(start + 1) + "/";
  }

  // The spec's folder parts may be links (they are followed), but not out of
  // the root.
  std::string real_root = RealPath(base);
  if (real_root.empty()) return true;  // no root, nothing to add
  std::string real_folder = RealPath(folder);
  if (!real_folder.empty() && !IsWithin(real_folder, real_root)) {
    *error = LeadsOutside(folder, root);
    return false;
  }

  Finder finder(pattern, options, real_root, out);
  if (!finder.Walk(folder, prefix, error)) {
    out->clear();
    return false;
  }
  std::sort(out->begin(), out->end(), [](const FoundFile& a, const FoundFile& b) {
    return a.entry_name != b.entry_name ? a.entry_name < b.entry_name : a.path < b.path;
  });
  return true;
}

}  // namespace delzip
