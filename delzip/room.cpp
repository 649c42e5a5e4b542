// Room on the disk: what an append or a rewrite needs, each file counted
// at its largest, refused before anything is written.
#include "add.h"

#include <algorithm>
#include <cstdint>

#include "add_internal.h"
#include "journal.h"
#include "layout.h"
#include "os.h"
#include "plan.h"
#include "zip_crypto.h"
#include "zip_format.h"

namespace delzip {
namespace {

// The room left where the package lies, when the system can tell.
struct Room {
  uint64_t free = 0;
  uint64_t unit = 1;  // the file system's allocation unit
  uint64_t Units(uint64_t bytes) const { return (bytes + unit - 1) / unit * unit; }
  // The room a file takes more once it has grown from `from` bytes to `to`.
  uint64_t Growth(uint64_t from, uint64_t to) const { return to > from ? Units(to) - Units(from) : 0; }
};

bool RoomOf(const Job& job, Room* room) {
  return zipcore::FreeSpaceIn(job.place.folder, &room->free, &room->unit);
}

// The most an entry for f can take: its local header with every extra field
// an add may give it (the time, the session's mark, zip64 sizes), its data
// as deflate leaves it before the add stores a file that did not shrink,
// the encryption header and descriptor; and its central record. A file
// counts at its full size: what it compresses to is known only once it is
// written.
struct EntrySpace {
  uint64_t local = 0;
  uint64_t central = 0;
};

EntrySpace SpaceOf(const Job& job, const FoundFile& f) {
  constexpr uint64_t kTimeExtra = 9, kMarkExtra = 4 + zipcore::kAddMarkMagic.size() + zipcore::kAddTokenSize;
  constexpr uint64_t kZip64Local = 20, kZip64Central = 28, kDescriptorMost = 24;
  const uint64_t name = f.entry_name.size();
  const uint64_t deflate_most = f.size + (f.size >> 10) + 1024;
  const uint64_t crypt = job.password.empty() ? 0 : kCryptHeaderLen + kDescriptorMost;
  return {zipcore::kLocalFixed + name + kTimeExtra + kMarkExtra + kZip64Local + deflate_most + crypt,
          zipcore::kCentralFixed + name + kTimeExtra + kZip64Central};
}

// Refuses an add that needs more room than is left, before it writes
// anything (a step): the caller tells the player, once.
[[nodiscard]] bool Fits(Job& job, const Room& room, uint64_t needed) {
  if (needed <= room.free) return true;
  job.report.NoRoom(job.archive, needed, room.free);
  return Stop(job, DZ_ERR_NO_ROOM);
}

}  // namespace

// The room an add in the package's session needs (a step): the package
// grows by its entries at their largest and the close after it (the
// directory, the keep records), and the journal by its frame; the session's
// first add also writes the journal's head and the token record past the
// package's end. The session's earlier adds had the room for their close.
[[nodiscard]] bool RoomForLine(Job& job, File& pkg, const Plan& plan, const zipcore::LineRecord& line) {
  Room room;
  if (!RoomOf(job, &room)) return true;  // a system that cannot tell: the writes will
  const zipcore::Session& s = job.state->session;
  zipcore::LineRecord most = line;
  uint64_t data = 0;
  for (size_t i = 0; i < job.files.size(); ++i) {
    const EntrySpace e = SpaceOf(job, job.files[i]);
    data += e.local;
    most.records.emplace_back(static_cast<size_t>(e.central));
    most.slots.push_back(plan.slot_of_new[i]);
  }
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Stop(job, FailWrite(job, pkg.error()));
  uint64_t end = s.data_end + data + ClosingSize(job.state->dir, plan, most, s);
  if (!s.open) end = std::max(end, s.orig_size + zipcore::TokenRecord(s.token).size());
  const uint64_t journal = s.open ? s.journal_size : 0;
  const uint64_t needed = room.Growth(size, end) + room.Growth(journal, s.journal_size + zipcore::Encode(most).size()) +
                          (s.open ? 0 : room.unit);  // the journal's own entry
  return Fits(job, room, needed);
}

// The room a package written anew needs (a step): the whole new file, as
// the old one stays until the rename: what it keeps of the old (the bytes
// before the first entry, the kept entries' records and their central
// records), the new entries at their largest, the keep records, the end
// records. With tell false only says whether it fits.
[[nodiscard]] bool RoomForRewrite(Job& job, const Plan& plan, const Layout* layout, const zipcore::RewriteKeep* keep,
                                  bool tell) {
  Room room;
  if (!RoomOf(job, &room)) return true;
  uint64_t bytes = 0, records = plan.kept_record_bytes;
  if (layout != nullptr) {
    bytes = layout->prefix;
    for (size_t k : plan.kept) bytes += layout->spans[k];
  }
  for (const FoundFile& f : job.files) {
    const EntrySpace e = SpaceOf(job, f);
    bytes += e.local;
    records += e.central;
  }
  // A whole original's origin record goes at its end at the earliest; the
  // keep record's places are set as it is written.
  constexpr uint64_t kKeepPlacesMost = 4096;
  if (keep != nullptr) {
    bytes = std::max(bytes, keep->keep.orig_size) + keep->origin.size() + zipcore::KeepLength(keep->keep) +
            kKeepPlacesMost;
  }
  bytes += records + zipcore::kZip64EndFixed + zipcore::kZip64LocatorLen + zipcore::kEndFixed + job.comment.size();
  const uint64_t needed = room.Units(bytes) + room.unit;
  return tell ? Fits(job, room, needed) : needed <= room.free;
}

}  // namespace delzip
