// What a package holds after an add, before anything is written: which
// entries stay, where the new ones go, and the new central directory. Pure:
// no file is touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory.h"
#include "find_files.h"
#include "zip_format.h"

namespace delzip {

// Indexes into a directory's entries (as many as it has: in huge pages).
using EntryIndexes = zipcore::LargeVector<size_t>;

// What the package holds after the add, before it is written.
struct Plan {
  EntryIndexes kept;                 // indexes of existing entries that stay, in order
  std::vector<size_t> slot_of_new;   // for each new file: position in `kept` to insert it before
  std::vector<size_t> replaces;      // for each new file: the first entry it replaces, or SIZE_MAX
  uint64_t kept_bytes = 0;           // estimated bytes of the kept entries' local records
};

// The bytes an entry's local record takes, as far as its central record
// tells (a data descriptor counted with its signature).
uint64_t LocalSpanEstimate(const zipcore::CentralEntry& e);

// The form of an entry name that replacing compares: letter case folded,
// and `\` (which tools on Windows write) read as `/`.
std::string MatchKey(std::string_view name);
// The same into *key, whose memory is reused.
void MatchKeyInto(std::string_view name, std::string* key);

// Replaced entries (the same name but for letter case and separators) drop
// out; a new file takes the place of the first entry it replaces, other new
// files go last.
Plan MakePlan(const zipcore::Directory& dir, const std::vector<FoundFile>& files);

// The new central directory and end records, into *out: the kept entries'
// central records copied byte for byte (with kept_offsets, when given, as
// their local header offsets), the added ones where the plan puts them. A
// zip64 package keeps zip64 end records; a classic one gets none. False
// when a kept record cannot hold its new offset (it only ever moves towards
// the front, so it always can).
bool BuildDirectory(const zipcore::Directory& dir, const Plan& plan, const std::vector<zipcore::EntryRecord>& added,
                    const std::vector<uint64_t>* kept_offsets, uint64_t cd_offset, const std::string& comment,
                    zipcore::ByteBuffer* out);

}  // namespace delzip
