// Finding the files an add spec names below the root folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "os.h"

namespace delzip {

struct FoundFile {
  std::string path;        // full path as found, for messages
  std::string rel;         // below the root folder without links: what is read
  std::string entry_name;  // name in the package: relative, "/" between folders
  uint64_t size = 0;
  int64_t mtime = 0;       // Unix time
  uint32_t mode = 0;       // st_mode
  zipcore::FileId id;      // the file's identity when found
};

struct FindOptions {
  bool dir_names = true;   // keep the folder part relative to the root
  bool recurse = false;    // match the name part in the spec's folder and every folder below
  bool hidden = false;     // include hidden files (dot-files)
};

// Lists the files that spec names below root (a full path). spec is relative
// to root; `\` and `/` separate folders; `*` and `?` in its name part match
// without regard to case; folder names that do not exist exactly are found
// without regard to case. A name without wildcards takes one file per folder:
// the exact spelling, or else the first that differs only in case, or else
// the first that spells the same text in the other encoding (a script saved
// in Windows-1250 naming files named in UTF-8, or the reverse); a pattern
// matches names in either encoding. A spec
// naming a folder, or ending in a separator, means every file in that folder;
// an empty spec names nothing. With recurse, the name part is matched in the
// spec's folder and in every folder below. Hidden (dot-) files and folders
// are passed over unless options.hidden; folders the spec names are listed
// all the same, and a dot-file whose name the spec spells out (no wildcard
// in its name part) is found too. Symbolic links to files count as files; those to folders are
// not followed (the spec's own folder parts excepted). A link that leads
// outside the root, to a file or as one of the spec's folder parts, fails
// the whole spec: a pack must not pull in files from elsewhere. Special files, and
// names holding `\` (they would read as folders in a package), are passed
// over. The result is sorted by entry name (with dir_names off, two
// files may share one).
// Returns false, with sentences for the user in *error (ending in a full
// stop), when the spec reaches outside the root (absolute, drive letter, ".."
// climbing out, a link leading out) or a folder cannot be listed. Nothing matching, or a folder
// that does not exist, is not an error.
// root_folder, when given, receives the root as opened for the walk: the
// found files are read through it by their rel paths (File::OpenIn), so
// that nothing swapped in after the walk can be read instead.
bool FindFiles(const std::string& root, std::string_view spec, const FindOptions& options,
               std::vector<FoundFile>* out, std::string* error, zipcore::Folder* root_folder = nullptr);

}  // namespace delzip
