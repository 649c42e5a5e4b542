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
#include "names.h"
#include "zip_format.h"

namespace delzip {

// Indexes into a directory's entries (as many as it has: a large buffer).
using EntryIndexes = zipcore::LargeVector<size_t>;

// How a package stores the names beyond ASCII it holds: some entry carries
// the UTF-8 flag, or some unflagged name is no UTF-8 (a code page's bytes),
// and which code page those are in (zipcore::CodePageOfNames; kNone when
// they fit none).
struct NameStyle {
  bool utf8_flagged = false;
  bool code_page = false;
  zipcore::CodePage page = zipcore::CodePage::kCp1250;
};
NameStyle StyleOf(const zipcore::Directory& dir);

// What the package holds after the add, before it is written.
struct Plan {
  EntryIndexes kept;                 // indexes of existing entries that stay, in order
  EntryIndexes dropped;              // indexes of the others, in order
  uint64_t kept_record_bytes = 0;    // the kept entries' central records' bytes
  std::vector<size_t> slot_of_new;   // for each new file: position in `kept` to insert it before
  std::vector<size_t> replaces;      // for each new file: the first entry it replaces, or SIZE_MAX
  std::vector<size_t> replaced_count;  // for each new file: how many entries it replaces
  uint64_t kept_bytes = 0;           // estimated bytes of the kept entries' local records
  NameStyle style;                   // the package's, where a file's name is beyond ASCII
};

// The bytes an entry's local record takes, as far as its central record
// tells (a data descriptor counted with its signature).
uint64_t LocalSpanEstimate(const zipcore::CentralEntry& e);

// Replaced entries (the same zipcore::MatchKey: the same text but for
// letter case and separators, in whichever encoding each name is stored,
// an unflagged name in the package's code page) drop out; a new file takes
// the place of the first entry it replaces, other new files go last. The
// files' names are as found (a file system's or a script's: UTF-8, or else
// Windows-1250), or, with stored_flags, as NameEntries gave them (in the
// package's code page where unflagged). plan.style is the package's
// (StyleOf) where a file's name is beyond ASCII: only such a name can
// match a name beyond ASCII.
Plan MakePlan(const zipcore::Directory& dir, const std::vector<FoundFile>& files,
              const std::vector<bool>* stored_flags = nullptr);

// The name and UTF-8 flag of a new entry for a file found as `found`,
// stored the way the package stores its names: in UTF-8 with the flag where
// the package uses the flag; in the package's code page without it where
// its names are in one (in UTF-8 with the flag when the code page lacks a
// letter, or when its names fit no code page); otherwise as found, flagged
// when that is UTF-8 beyond ASCII.
void NewEntryName(const NameStyle& style, std::string_view found, std::string* name, bool* utf8_flag);

// The names the plan's files are written under, into each file's
// entry_name and *utf8_flags: a replacing file takes the entry's name as
// the package spells it (its bytes and flag), which the game may look up
// byte for byte; a new one is named by NewEntryName, and where the package
// holds its folder under another spelling (letter case, `\`, encoding),
// the longest such folder takes the package's spelling (its bytes, and
// the rest of the name in the same encoding), so that a reader that tells
// letter case apart finds it in the game's folder.
void NameEntries(const zipcore::Directory& dir, const Plan& plan, std::vector<FoundFile>* files,
                 std::vector<bool>* utf8_flags);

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
