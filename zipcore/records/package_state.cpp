// The package's state between calls: its stamp, and whether it still holds.
#include "journal.h"

#include <string>

#include "os.h"
#include "zip_format.h"

namespace zipcore {

bool Stamp(File& pkg, PackageState* state) {
  PathInfo info;
  if (!StatFile(pkg, &info)) return false;
  state->id = info.id;
  state->size = info.size;
  state->mtime = info.mtime;
  state->mtime_ns = info.mtime_ns;
  state->valid = true;
  return true;
}

bool StillAsStamped(File& pkg, const PackagePlace& package, const PackageState& state) {
  PathInfo info;
  if (!state.valid || !StatFile(pkg, &info) || info.id != state.id || info.size != state.size ||
      info.mtime != state.mtime || info.mtime_ns != state.mtime_ns) {
    return false;
  }
  if (state.foreseen) return true;
  const std::string journal = UndoPathFor(package.leaf);
  if (state.session.open) {
    PathInfo j;
    return StatIn(package.folder, journal, false, &j) && j.kind == EntryKind::kFile &&
           j.size == state.session.journal_size;
  }
  if (NeedsRecovery(package)) return false;
  // The end record where it was read, with the same values.
  const Directory& dir = state.dir;
  uint8_t end[kEndFixed];
  if (!pkg.ReadAt(dir.end_offset, end, sizeof end)) return false;
  ByteReader r(end, sizeof end);
  return r.U32() == kEndSig && r.U16() == static_cast<uint16_t>(dir.end.disk) &&
         r.U16() == static_cast<uint16_t>(dir.end.cd_disk) && (r.Skip(4), true) &&
         (dir.zip64 || (r.U32() == dir.end.cd_size && r.U32() == dir.end.cd_offset));
}

}  // namespace zipcore
