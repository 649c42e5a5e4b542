#include "session.h"

#include <memory>

#include "file.h"
#include "os.h"
#include "own_text.h"
#include "package_place.h"
#include "reporter.h"

// The state as it crosses the boundary: its form and size first (every
// form starts so), the release that made it, then the library's own part.
struct DZState {
  uint32_t form;
  uint32_t size;
  uint32_t release;
  delzip::Held* held;
};

namespace delzip {
namespace {

// A state outlives the library's release, and another build may be loaded
// next: it is taken only by the release that made it (VERSION), of the same
// layout of Held and what it holds (kStateForm, changed with it).
constexpr uint32_t kStateForm = 0x445A5301u;
constexpr uint32_t kRelease = TARNWICK_RELEASE;

bool Ours(const DZState* s) {
  return s != nullptr && s->form == kStateForm && s->size == sizeof(Held) && s->release == kRelease &&
         s->held != nullptr;
}

// Opens the held package for writing and locks it, when it is still as the
// state has it; false otherwise (another program changed it).
bool OpenAsHeld(const zipcore::PackageState& st, const char* root_dir, zipcore::PackagePlace* place,
                zipcore::File* pkg) {
  zipcore::ReachError why{};
  int err = 0;
  return zipcore::ReachWrittenPackage(st.path, root_dir, place, &why, &err) &&
         pkg->OpenIn(place->folder, place->leaf, zipcore::File::Mode::kReadWrite) && pkg->TryLockExclusive() &&
         zipcore::StillAsStamped(*pkg, *place, st);
}

// S3 for the held session: the close, or where it cannot be written the
// undo. A package another program changed since is left to the next
// opening, which completes the session from its journal.
int CloseHeld(Held& held, const char* root_dir, const Reporter& report) {
  zipcore::PackageState& st = held.package;
  if (!st.session.open) return 0;
  const std::string path = st.path;
  zipcore::PackagePlace place;
  zipcore::File pkg;
  int err = 0;
  bool undone = false;
  int result = 0;
  if (OpenAsHeld(st, root_dir, &place, &pkg) && !zipcore::EndSession(place, pkg, st.dir, st.session, &undone, &err)) {
    if (undone) {
      report.Undone(path);
      report.Error(Hu::kSessionUndone, {path, zipcore::ErrorText(err)});
    } else {
      report.Warning(Hu::kCloseFailed, {path, zipcore::ErrorText(err)});
      held.left_to_recover.insert(path);
    }
    result = DZ_ERR_ABORT;
    // The undo's journal, or the one left to recovery: its folder is
    // flushed at the run's end, so that a power cut brings back no journal
    // of a session undone. A closed session's removal needs no flush (S4).
    held.folders.insert(zipcore::FolderOf(path));
  }
  st = zipcore::PackageState{};
  return result;
}

// A check's look at what an earlier add left: said once per package; the
// state then holds the directory recovery will leave, when that can be
// told.
void ForeseeFor(Held& held, const zipcore::PackagePlace& place, const std::string& path, const Reporter& report) {
  zipcore::PackageState& st = held.package;
  zipcore::File reader;
  zipcore::Recovery what{};
  int err = 0;
  bool foreseen = false;
  if (!reader.OpenIn(place.folder, place.leaf, zipcore::File::Mode::kRead) ||
      !zipcore::Foresee(place, reader, &what, &err, &st.dir, &foreseen)) {
    st = zipcore::PackageState{};
    return;
  }
  const std::string told = zipcore::RecoveryMessage(what, place.path);
  if (!told.empty() && held.foreseen.insert(place.path).second) report.Warning(told);
  if (!foreseen || !zipcore::Stamp(reader, &st)) {
    st = zipcore::PackageState{};
    return;
  }
  st.foreseen = true;
  st.path = path;
}

// Reads the package's directory into the state, for the caller: where it
// cannot (no package, another program writing it, a directory it cannot
// read), the state holds none, and the caller reads the package itself
// and says why.
void ReadFor(zipcore::PackageState& st, const zipcore::PackagePlace& place, const std::string& path) {
  zipcore::File file;
  if (!file.OpenIn(place.folder, place.leaf, zipcore::File::Mode::kRead) || !file.TryLockShared() ||
      zipcore::ReadDirectory(file, &st.dir) != zipcore::ReadError::kNone || !zipcore::Stamp(file, &st)) {
    st = zipcore::PackageState{};
    return;
  }
  st.path = path;
}

// Finishes what an earlier add or give-back left at the package.
int RecoverFor(Held& held, const zipcore::PackagePlace& place, const Reporter& report) {
  zipcore::File writer;
  if (!writer.OpenIn(place.folder, place.leaf, zipcore::File::Mode::kReadWrite) || !writer.TryLockExclusive()) {
    return DZ_ERR_ABORT;
  }
  zipcore::Recovery what{};
  int err = 0;
  if (!zipcore::Recover(place, writer, &what, &err)) {
    // The journal stays, and the package is not read or added to until
    // recovery succeeds.
    report.Warning(Hu::kRecoveryStuck, {place.path, zipcore::ErrorText(err)});
    return DZ_ERR_ABORT;
  }
  // A session this run left to recovery was said to be so when it failed:
  // no crash is blamed for it now.
  const std::string told = zipcore::RecoveryMessage(what, place.path);
  if (!told.empty() && held.left_to_recover.erase(place.path) == 0) report.Warning(told);
  if (what != zipcore::Recovery::kGivenBack) return DZ_RECOVERED;
  held.folders.insert(zipcore::FolderOf(place.path));
  return DZ_RESTORE_FINISHED;
}

}  // namespace

Held* TakeState(DZState** slot, bool make) {
  if (slot == nullptr) return nullptr;
  if (Ours(*slot)) return (*slot)->held;
  if (!make) return nullptr;
  auto held = std::make_unique<Held>();
  *slot = new DZState{kStateForm, sizeof(Held), kRelease, held.get()};
  return held.release();
}

const Held* HeldIn(const DZState* state) { return Ours(state) ? state->held : nullptr; }

void NoteWritten(DZState** slot, const char* archive) {
  if (Held* held = TakeState(slot, true); held != nullptr) {
    held->folders.insert(zipcore::FolderOf(zipcore::FullPathOfWritten(archive)));
  }
}

void NoteLeft(DZState** slot, const DZAddRequest& request) {
  Held* held = TakeState(slot, false);
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  if (held != nullptr && zipcore::ReachWrittenPackage(request.archive, request.root_dir, &place, &why, &err) &&
      zipcore::NeedsRecovery(place)) {
    held->left_to_recover.insert(place.path);
  }
}

int RecoverForCaller(const DZPackageRequest& request) {
  const Reporter report(request.callback, request.callback_ctx);
  Held* held = TakeState(request.state, true);
  if (held == nullptr || request.archive == nullptr || request.root_dir == nullptr) return DZ_ERR_STRUCTURE;
  zipcore::PackageState& st = held->package;
  const bool foresee = (request.options & DZ_RECOVER_FORESEE) != 0;
  const std::string path = zipcore::FullPathOfWritten(request.archive);
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  int err = 0;
  if (!zipcore::ReachWrittenPackage(request.archive, request.root_dir, &place, &why, &err)) {
    st = zipcore::PackageState{};
    return DZ_CLEAN;
  }
  // The package as the last add left it: its directory is the one held (in
  // an open session the package has none yet). A foreseen one only a check
  // may take.
  zipcore::File file;
  if (st.valid && st.path == path && (foresee || !st.foreseen) &&
      file.OpenIn(place.folder, place.leaf, zipcore::File::Mode::kRead) && file.TryLockShared() &&
      zipcore::StillAsStamped(file, place, st)) {
    return DZ_HELD;
  }
  file.Close();
  // Changed since by another program: a session of ours left open on it is
  // completed by the recovery below.
  st = zipcore::PackageState{};
  // Without the package there is nothing to undo: a leftover journal then
  // belongs to whoever is creating it.
  zipcore::PathInfo info;
  int result = DZ_CLEAN;
  if (zipcore::NeedsRecovery(place) && zipcore::StatIn(place.folder, place.leaf, false, &info)) {
    if (foresee) {
      ForeseeFor(*held, place, path, report);
      result = DZ_FORESEEN;
    } else if (result = RecoverFor(*held, place, report); result < 0) {
      return result;
    }
  }
  // The package as it stands (or, foreseen, as recovery would leave it):
  // read once, here, for the caller and the calls after it.
  if (!st.valid) ReadFor(st, place, path);
  return result;
}

int FinishForCaller(const DZPackageRequest& request) {
  const Reporter report(request.callback, request.callback_ctx);
  Held* held = TakeState(request.state, false);
  if (held == nullptr) return 0;
  const int result = CloseHeld(*held, request.root_dir != nullptr ? request.root_dir : "", report);
  if ((request.options & DZ_FINISH_RUN) != 0) {
    // S4: a journal whose removal a power cut undoes is a finished
    // session's: recovery drops it and keeps the adds.
    for (const std::string& folder : held->folders) (void)zipcore::SyncFolder(folder);
    delete held;
    delete *request.state;
    *request.state = nullptr;
  }
  return result;
}

int HeldPackage(const DZState* state, DZHeldPackage* out) {
  const Held* held = HeldIn(state);
  if (held == nullptr || out == nullptr || out->struct_size < sizeof *out || !held->package.valid) {
    return DZ_ERR_STRUCTURE;
  }
  const zipcore::PackageState& st = held->package;
  const zipcore::Directory& dir = st.dir;
  out->flags = (st.session.open ? DZ_HELD_SESSION : 0u) | (st.foreseen ? DZ_HELD_FORESEEN : 0u) |
               (dir.structure_mismatch() ? DZ_HELD_MISPLACED : 0u) | (dir.trailing_garbage() ? DZ_HELD_TRAILING : 0u);
  out->entries = dir.entries.size();
  out->comment = dir.end.comment.data();
  out->comment_length = static_cast<uint32_t>(dir.end.comment.size());
  return 0;
}

int HeldEntry(const DZState* state, uint64_t index, DZHeldEntry* out) {
  const Held* held = HeldIn(state);
  if (held == nullptr || out == nullptr || out->struct_size < sizeof *out || !held->package.valid ||
      index >= held->package.dir.entries.size()) {
    return DZ_ERR_STRUCTURE;
  }
  const zipcore::Directory& dir = held->package.dir;
  const zipcore::CentralEntry& e = dir.entries[static_cast<size_t>(index)];
  const std::string_view name = dir.Name(e);
  out->name = name.data();
  out->name_length = static_cast<uint32_t>(name.size());
  out->flags = e.flags;
  out->method = e.method;
  out->compressed_size = e.compressed_size;
  out->uncompressed_size = e.uncompressed_size;
  return 0;
}

}  // namespace delzip
