/*
 * Gets a library call from a package's name to an open, locked file and, where it can, to its
 * directory. ReachForCall drives the steps: OpenPackage locks the file, then the caller's state is
 * compared with it, and only if that does not serve does RecoverAndRead run, on the same open
 * file. Outcomes come back as enum values with the details in Reach, and the text functions turn
 * error values into messages.
 */
#include "package_open.h"

#include "os.h"
#include "own_text.h"
#include "session.h"

namespace delzip {

std::string SystemError(int err) { return err != 0 ? zipcore::ErrorText(err) : OwnText(Hu::kUnexpectedEnd); }

std::string ReadErrorText(zipcore::ReadError e) {
  switch (e) {
    case zipcore::ReadError::kNotZip: return OwnText(Hu::kReadNotZip);
    case zipcore::ReadError::kSeek: return OwnText(Hu::kReadSeek);
    case zipcore::ReadError::kHeaderRead: return OwnText(Hu::kReadHeader);
    case zipcore::ReadError::kHeaderSignature: return OwnText(Hu::kReadSignature);
    case zipcore::ReadError::kNameRead: return OwnText(Hu::kReadName);
    case zipcore::ReadError::kCommentRead: return OwnText(Hu::kReadComment);
    case zipcore::ReadError::kZip64: return OwnText(Hu::kReadZip64);
    case zipcore::ReadError::kIo:
    case zipcore::ReadError::kNone: break;
  }
  return OwnText(Hu::kReadOther);
}


// Compares file identities, not paths: the open file's id against the id of what the name leads to
// now. A failed stat on either side counts as no longer there, so OpenPackage tries again.
bool StillAtName(zipcore::File& pkg, const zipcore::PackagePlace& place) {
  zipcore::PathInfo open_info, name_info;
  return zipcore::StatFile(pkg, &open_info) && zipcore::StatIn(place.folder, place.leaf, false, &name_info) &&
         name_info.kind == zipcore::EntryKind::kFile && open_info.id == name_info.id;
}

Opened OpenPackage(const char* archive, const char* root_dir, bool for_writing, zipcore::PackagePlace* place,
                   zipcore::File* pkg, zipcore::ReachError* why, int* err) {
  using zipcore::File;
  const File::Mode mode = for_writing ? File::Mode::kReadWrite : File::Mode::kRead;
  // Attempts 0 to 3 make at most four openings, each reaching the name anew; a file swapped on the
  // fourth gives kReplaced.
  for (int attempt = 0;; ++attempt) {
    *why = zipcore::ReachError::kNone;
    if (!zipcore::ReachWrittenPackage(archive, root_dir, place, why, err)) {
      return *why == zipcore::ReachError::kSystem ? Opened::kSystem : Opened::kRefused;
    }
    if (!pkg->OpenIn(place->folder, place->leaf, mode)) {
      if (zipcore::IsNotFound(pkg->error())) return Opened::kMissing;
      *err = pkg->error();
      return Opened::kSystem;
    }
    if (!(for_writing ? pkg->TryLockExclusive() : pkg->TryLockShared())) return Opened::kBusy;
    // Checked only once the lock is held: a rename before that would leave the lock on a file that
    // is no longer the package.
    if (StillAtName(*pkg, *place)) return Opened::kOpen;
    if (attempt == 3) return Opened::kReplaced;
    pkg->Close();
  }
}

Reached RecoverAndRead(ReachFor call, const Reporter& report, const zipcore::PackagePlace& place, zipcore::File& pkg,
                       zipcore::Directory* dir, Reach* r) {
  if (call == ReachFor::kAdd || call == ReachFor::kRestore) {
    zipcore::Recovery what{};
    // Recovery comes before the read because it may change the package, and a directory read
    // earlier would describe the old bytes.
    if (!zipcore::Recover(place, pkg, &what, &r->err)) return Reached::kStuck;
    if (std::string told = zipcore::RecoveryMessage(what, place.path); !told.empty()) report.Warning(told);
    // Returns with *dir unread; after the same outcome an add goes on to read the directory.
    if (call == ReachFor::kRestore && what == zipcore::Recovery::kGivenBack) return Reached::kGivenBack;
  }
  r->read = zipcore::ReadDirectory(pkg, dir);
  return r->read == zipcore::ReadError::kNone ? Reached::kRead : Reached::kUnread;
}

Reached ReachForCall(ReachFor call, const char* archive, const char* root_dir, DZState** slot,
                     const Reporter& report, zipcore::PackagePlace* place, zipcore::File* pkg,
                     zipcore::PackageState* local, Reach* r) {
  const bool plan = call == ReachFor::kPlan || call == ReachFor::kPlanRestore;
  const bool restore = call == ReachFor::kRestore || call == ReachFor::kPlanRestore;
  r->opened = OpenPackage(archive, root_dir, !plan, place, pkg, &r->why, &r->err);
  if (r->opened == Opened::kMissing) return Reached::kMissing;
  if (r->opened != Opened::kOpen) return Reached::kNotOpened;
  // Taken only once the package is open and locked, so the earlier returns leave r->given null.
  Held* held = TakeState(slot, true);
  zipcore::PackageState* given = held != nullptr ? &held->package : nullptr;
  r->given = given;
  // A session's directory is an add's to take, a foreseen one (the one
  // recovery would leave, a check's) a plan's.
  const bool takes = given != nullptr &&
                     (restore ? !given->foreseen && !given->session.open : plan || !given->foreseen) &&
                     zipcore::StillAsStamped(*pkg, *place, *given);
  // A give-back leaves the package its original, which the caller reads.
  if (given != nullptr && call == ReachFor::kRestore) given->valid = false;
  // For example, a foreseen state can serve kPlan but neither kAdd nor the two restore calls. The
  // choice was made before valid was cleared above, so a give-back can still use the state.
  if (takes) {
    r->state = given;
    return Reached::kHeld;
  }
  // Not as the caller saw it (another program wrote it, or the caller has
  // not had it read): the caller's session, if any, is over; recovery
  // finishes it.
  r->state = call == ReachFor::kAdd && given != nullptr ? given : local;
  *r->state = zipcore::PackageState{};
  // What the earlier run left decides what the package holds.
  if (call == ReachFor::kPlanRestore && zipcore::NeedsRecovery(*place)) return Reached::kLeftOver;
  if (Reached got = RecoverAndRead(call, report, *place, *pkg, &r->state->dir, r); got != Reached::kRead) return got;
  // Both restore calls stop here, with their directory in `local`, without a stamp or a path.
  if (restore) return Reached::kRead;
  if (!zipcore::Stamp(*pkg, r->state)) {
    // Falls back to another code when the file holds no error, since SystemError tells 0 as a file
    // that ended early.
    r->err = pkg->error() != 0 ? pkg->error() : zipcore::IoErrorCode();
    return Reached::kUnstamped;
  }
  r->state->path = zipcore::FullPathOfWritten(archive);
  return Reached::kRead;
}

}  // namespace delzip
