#include "package_open.h"

#include "os.h"
#include "own_text.h"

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


bool StillAtName(zipcore::File& pkg, const zipcore::PackagePlace& place) {
  zipcore::PathInfo open_info, name_info;
  return zipcore::StatFile(pkg, &open_info) && zipcore::StatIn(place.folder, place.leaf, false, &name_info) &&
         name_info.kind == zipcore::EntryKind::kFile && open_info.id == name_info.id;
}

Opened OpenPackage(const char* archive, const char* root_dir, bool for_writing, zipcore::PackagePlace* place,
                   zipcore::File* pkg, zipcore::ReachError* why, int* err) {
  using zipcore::File;
  const File::Mode mode = for_writing ? File::Mode::kReadWrite : File::Mode::kRead;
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
    if (StillAtName(*pkg, *place)) return Opened::kOpen;
    if (attempt == 3) return Opened::kReplaced;
    pkg->Close();
  }
}

}  // namespace delzip
