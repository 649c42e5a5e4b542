// The zip component. Writing is left to the companion library, which is
// loaded for each call so that a newer library can be dropped beside the
// program, and so is the package's session: the library keeps the package
// in its state, which this component holds (state_), reads it there and
// recovers what a cut-short session left (DZ_Recover), and finishes the
// session when asked (DZ_Finish). Where the library cannot be loaded, the
// component reads a package's directory itself, with the shared zip code.
// Every failure becomes a message through the host and an error code; the
// caller never sees an exception or has to check anything.
#include "zipmaster.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "directory.h"
#include "dll_loader.h"
#include "file.h"
#include "names.h"
#include "os.h"
#include "own_text.h"
#include "package_place.h"
#include "zip_messages.h"

using zipmaster::FormatZipMessage;
using zipmaster::ZipMsg;

namespace {

// Marks a call of the component as running: nested calls are refused while
// it is set, and the host shows the hourglass.
class BusyScope {
 public:
  BusyScope(bool& busy, TZipHost& host) : busy_(busy), host_(host) {
    busy_ = true;
    host_.SetBusyCursor(true);
  }
  ~BusyScope() {
    host_.SetBusyCursor(false);
    busy_ = false;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
  TZipHost& host_;
};

// The library loaded for a call the component makes of its own accord
// (reading a package, leaving it): released again afterwards unless it was
// loaded already or stays loaded (Dll_Load). ok() when it keeps a state
// for its caller.
class LoadedFor {
 public:
  LoadedFor(TZipLibrary& library, const std::string& dll_directory, bool keep)
      : library_(library), release_(!library.loaded() && !keep) {
    std::string where;
    ok_ = library_.Load(dll_directory, &where) == TZipLibraryLoad::kLoaded && library_.can_hold();
  }
  ~LoadedFor() {
    if (release_) library_.Unload();
  }
  LoadedFor(const LoadedFor&) = delete;
  LoadedFor& operator=(const LoadedFor&) = delete;
  bool ok() const { return ok_; }

 private:
  TZipLibrary& library_;
  bool release_;
  bool ok_ = false;
};

// Indexed by TZipStoreSuffix, in the order the library gets them.
constexpr std::array<const char*, assEXT> kStoreSuffixes = {
    ".gif", ".png", ".z",   ".zip", ".zoo", ".arc", ".lzh",  ".arj", ".taz",
    ".tgz", ".lha", ".rar", ".ace", ".cab", ".gz",  ".gzip", ".jar", ".exe",
    ".jpg", ".jpeg", ".7zp", ".mp3", ".wmv", ".wma", ".dvr-ms", ".avi"};

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The folder part of an archive name as the user wrote it, for messages.
std::string FolderAsWritten(const std::string& name) {
  size_t sep = name.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  return name.substr(0, std::max<size_t>(sep, 1));
}

bool IsFolder(const std::string& path) {
  zipcore::PathInfo st;
  return zipcore::StatPath(path, true, &st) && st.kind == zipcore::EntryKind::kFolder;
}

struct ReadFailure {
  TZipError code;
  ZipMsg msg;
};

ReadFailure MapReadError(zipcore::ReadError err) {
  using zipcore::ReadError;
  switch (err) {
    case ReadError::kNotZip: return {ZE_NotZip, ZipMsg::kNotValidZip};
    case ReadError::kSeek: return {ZE_SeekError, ZipMsg::kSeekError};
    case ReadError::kHeaderSignature: return {ZE_HeaderSignature, ZipMsg::kHeaderSignature};
    case ReadError::kNameRead: return {ZE_NameRead, ZipMsg::kNameRead};
    case ReadError::kCommentRead: return {ZE_CommentRead, ZipMsg::kCommentRead};
    case ReadError::kHeaderRead:
    case ReadError::kZip64:
    case ReadError::kIo:
    case ReadError::kNone: break;
  }
  return {ZE_HeaderRead, ZipMsg::kHeaderRead};
}

// A size as a player reads it: whole KB below a megabyte, MB with one
// decimal (a comma, as Hungarian writes it) above; `up` rounds up (a need),
// otherwise down (what is free).
std::string SizeText(uint64_t bytes, bool up) {
  constexpr uint64_t kKilo = 1024, kMega = kKilo * kKilo;
  if (bytes < kMega) return std::to_string((bytes + (up ? kKilo - 1 : 0)) / kKilo) + " KB";
  const uint64_t tenths = (bytes * 10 + (up ? kMega - 1 : 0)) / kMega;
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " MB";
}

}  // namespace

namespace zipmaster {

SpecLine ParseSpec(std::string_view line) {
  SpecLine out;
  std::string_view s = Trim(line);
  if (!s.empty() && (s.front() == '>' || s.front() == '|')) {
    out.recurse = s.front() == '>';
    s = Trim(s.substr(1));
  }
  if (size_t lt = s.find('<'); lt != std::string_view::npos) {
    std::string_view password = s.substr(lt + 1);
    if (!password.empty() && !IsBlank(password.front())) out.password = password;
    s = Trim(s.substr(0, lt));
  }
  out.spec = s;
  return out;
}

}  // namespace zipmaster

TZipMaster::TZipMaster(TZipHost& host, const TZipMasterSettings& settings)
    : TZipMasterSettings(settings),
      host_(host),
      library_(std::make_unique<TZipLibrary>()),
      dir_(std::make_unique<zipcore::Directory>()) {}

// The library closes the open session, and flushes once each folder where
// a session was undone or a give-back wrote (the journal's S4), when the
// component goes.
TZipMaster::~TZipMaster() { Finish(DZ_FINISH_RUN); }

void TZipMaster::Finish(uint32_t options) {
  session_open_ = false;
  if (state_ == nullptr) return;
  // A library that cannot be loaded now leaves the session to the next
  // opening of the package, which completes it from its journal.
  LoadedFor library(*library_, DLLDirectory, Dll_Load);
  if (!library.ok()) return;
  const std::string root = zipcore::FullPathOfWritten(RootDir);
  DZPackageRequest request{};
  request.struct_size = sizeof request;
  request.root_dir = root.c_str();
  request.options = options;
  request.callback = &TZipMaster::OnLibraryEvent;
  request.callback_ctx = this;
  request.state = &state_;
  (void)library_->Finish(request);  // what went wrong, it said
}

void TZipMaster::CloseSession() {
  if (session_open_) Finish(0);
}

bool TZipMaster::SessionOpen() const { return session_open_; }

void TZipMaster::Report(TZipMessageKind kind, const std::string& text) {
  if (!Unattended) host_.ShowZipMessage(kind, text);
}

int TZipMaster::Fail(TZipError code, const std::string& text) {
  Report(TZipMessageKind::Error, text);
  return code;
}

void TZipMaster::ZipFileName(const std::string& name) {
  if (busy_) {
    err_code_ = ZE_Busy;
    return;
  }
  BusyScope busy(busy_, host_);
  zip_file_name_ = name;
  err_code_ = LoadDirectory();
}

int TZipMaster::LoadDirectory() {
  host_.ProcessMessages();
  int rc = ReadPackage();
  host_.ProcessMessages();
  return rc;
}

int TZipMaster::ReadPackage() {
  restored_unread_ = false;
  const std::string path = zip_file_name_.empty() ? std::string() : zipcore::FullPathOfWritten(zip_file_name_);
  if (session_open_ && read_path_ != path) CloseSession();
  entries_.clear();
  entries_built_ = false;
  zip_comment_.clear();
  undo_pending_ = false;
  restored_.clear();
  *dir_ = zipcore::Directory{};
  held_ = false;
  held_count_ = 0;
  session_open_ = false;
  read_path_ = path;
  if (zip_file_name_.empty()) return ZE_None;
  auto cannot_open = [this] {
    *dir_ = zipcore::Directory{};
    Report(TZipMessageKind::Information, FormatZipMessage(ZipMsg::kCannotOpen));
    return Fail(ZE_OpenFailed, FormatZipMessage(ZipMsg::kNotValidZip));
  };

  // A name the add would refuse to write (see CheckWritable) is not read
  // either: the add says why.
  zipcore::PackagePlace place;
  if (!Reach(&place)) return ZE_None;

  // The library reads the package into its state, which the adds then
  // take, or keeps it as the last add left it (in an open session the
  // package has no directory yet). An add that was cut short is finished
  // before anyone reads the package; a check only notes it, and reads the
  // package as recovery will leave it, where the journal tells.
  const int asked = AskLibrary(path);
  if (asked == DZ_ERR_ABORT) return cannot_open();
  if (asked == DZ_FORESEEN) undo_pending_ = true;
  // An uninstall cut short, finished: Restore has nothing left to do.
  if (asked == DZ_RESTORE_FINISHED) restored_ = path;
  if (held_) {
    // Shown at each reading: a directory as read is the package's as it
    // is. In a session (or foreseen) it is the one the close writes, right
    // after the data: nothing to warn about.
    if ((held_flags_ & (DZ_HELD_SESSION | DZ_HELD_FORESEEN)) == 0) {
      ReportReadWarnings((held_flags_ & DZ_HELD_MISPLACED) != 0, (held_flags_ & DZ_HELD_TRAILING) != 0);
    }
    return ZE_None;
  }

  // Read here where the library cannot hold it, or says why it could not.
  zipcore::File file;
  if (!file.OpenIn(place.folder, place.leaf, zipcore::File::Mode::kRead)) {
    if (zipcore::IsNotFound(file.error())) return ZE_None;  // an add creates it
    return cannot_open();
  }
  if (!file.TryLockShared()) return cannot_open();  // someone is writing it

  zipcore::Directory& dir = *dir_;
  zipcore::ReadError err = zipcore::ReadDirectory(file, &dir, [this] { host_.ProcessMessages(); });
  file.Close();
  if (err != zipcore::ReadError::kNone) {
    dir = zipcore::Directory{};
    ReadFailure failure = MapReadError(err);
    // A damaged directory must not be added to.
    if (err != zipcore::ReadError::kNotZip) zip_file_name_.clear();
    return Fail(failure.code, FormatZipMessage(failure.msg));
  }
  ReportReadWarnings(dir.structure_mismatch(), dir.trailing_garbage());
  zip_comment_ = dir.end.comment;
  return ZE_None;
}

void TZipMaster::ReportReadWarnings(bool misplaced, bool trailing) {
  if (misplaced) Report(TZipMessageKind::Information, FormatZipMessage(ZipMsg::kStructureWarning));
  if (trailing) Report(TZipMessageKind::Information, FormatZipMessage(ZipMsg::kGarbageWarning));
}

int TZipMaster::AskLibrary(const std::string& path) {
  LoadedFor library(*library_, DLLDirectory, Dll_Load);
  if (!library.ok()) return DZ_CLEAN;
  const std::string root = zipcore::FullPathOfWritten(RootDir);
  DZPackageRequest request{};
  request.struct_size = sizeof request;
  request.archive = path.c_str();
  request.root_dir = root.c_str();
  request.options = DryRun ? DZ_RECOVER_FORESEE : 0;
  request.callback = &TZipMaster::OnLibraryEvent;
  request.callback_ctx = this;
  request.state = &state_;
  const int result = library_->Recover(request);
  if (result >= 0) (void)TakeHeld();
  return result;
}

bool TZipMaster::TakeHeld() {
  DZHeldPackage held{};
  held.struct_size = sizeof held;
  if (library_->Held(state_, &held) != 0) return false;
  held_ = true;
  held_count_ = held.entries;
  held_flags_ = held.flags;
  session_open_ = (held.flags & DZ_HELD_SESSION) != 0;
  zip_comment_.assign(held.comment != nullptr ? held.comment : "", held.comment_length);
  return true;
}

void TZipMaster::ReadIfRestored() const {
  // The package given back is its original: read when first asked for
  // (an uninstall run never asks, and reads each directory once), but not
  // from within another call of the component (a host's message handling).
  // A failure to read is reported as ZipFileName reports it.
  if (restored_unread_ && !busy_) (void)const_cast<TZipMaster*>(this)->LoadDirectory();
}

int TZipMaster::Count() const {
  ReadIfRestored();
  return static_cast<int>(held_ ? held_count_ : dir_->entries.size());
}

const std::string& TZipMaster::ZipComment() const {
  ReadIfRestored();
  return zip_comment_;
}

const std::vector<TZipDirEntry>& TZipMaster::Entries() const {
  ReadIfRestored();
  if (entries_built_) return entries_;
  auto add = [this](std::string_view name, uint64_t compressed, uint64_t size, uint16_t method, uint16_t flags) {
    entries_.push_back({std::string(name), compressed, size, method, (flags & zipcore::kFlagEncrypted) != 0});
  };
  if (held_) {
    // Through the library's state, loaded again where it was released.
    LoadedFor library(*library_, DLLDirectory, Dll_Load);
    entries_.reserve(static_cast<size_t>(held_count_));
    for (uint64_t i = 0; library.ok() && i < held_count_; ++i) {
      DZHeldEntry e{};
      e.struct_size = sizeof e;
      if (library_->HeldEntry(state_, i, &e) != 0) break;
      add({e.name, e.name_length}, e.compressed_size, e.uncompressed_size, e.method, e.flags);
    }
  } else {
    const zipcore::Directory& dir = *dir_;
    entries_.reserve(dir.entries.size());
    for (const zipcore::CentralEntry& e : dir.entries) {
      add(dir.Name(e), e.compressed_size, e.uncompressed_size, e.method, e.flags);
    }
  }
  entries_built_ = true;
  return entries_;
}

int TZipMaster::Add() {
  if (busy_) {
    err_code_ = ZE_Busy;
    return ZE_Busy;
  }
  BusyScope busy(busy_, host_);
  success_cnt_ = 0;
  planned_.clear();
  int rc = RunAdd();
  FSpecArgs.clear();
  if (!Dll_Load) library_->Unload();
  err_code_ = rc;
  return rc;
}

int TZipMaster::RunAdd() {
  if (FSpecArgs.empty()) return Fail(ZE_NoFiles, FormatZipMessage(ZipMsg::kNoFiles));
  if (zip_file_name_.empty()) return Fail(ZE_NoZipName, FormatZipMessage(ZipMsg::kNoZipName));
  if (restored_unread_) {
    if (int rc = LoadDirectory(); rc != ZE_None) return rc;
  }
  const std::string archive = zipcore::FullPathOfWritten(zip_file_name_);
  // A name like "Q:\game\data.zip" on a drive that does not exist (only
  // Windows has drive letters).
  if (!zipcore::DriveExists(archive)) {
    return Fail(ZE_BadDrive, FormatZipMessage(ZipMsg::kDriveUndefined, archive.substr(0, 2)));
  }
  if (!IsFolder(zipcore::FolderOf(archive))) {
    return Fail(ZE_NoDestDir, FormatZipMessage(ZipMsg::kNoDestDir, FolderAsWritten(zip_file_name_)));
  }
  if (int rc = CheckWritable(); rc != ZE_None) return rc;
  if (int rc = LoadCompanion(false); rc != ZE_None) return rc;

  const std::string root = zipcore::FullPathOfWritten(RootDir);
  const std::string suffixes = StoreSuffixString();
  // A copy: the host may touch FSpecArgs while it handles messages.
  const std::vector<std::string> specs = FSpecArgs;
  int result = ZE_None;
  for (const std::string& line : specs) {
    int rc = AddSpec(line, archive, root, suffixes);
    if (rc == ZE_NothingAdded) {
      if (result == ZE_None) result = rc;
    } else if (rc != ZE_None) {
      return rc;
    }
  }
  return result;
}

bool TZipMaster::Reach(zipcore::PackagePlace* place, zipcore::ReachError* why) const {
  // The source folder's links came with the translation: none of them is
  // followed to a package.
  zipcore::ReachError reach_error{};
  int err = 0;
  const bool reached = zipcore::ReachWrittenPackage(zip_file_name_, RootDir, place, &reach_error, &err);
  if (why != nullptr) *why = reach_error;
  return reached;
}

int TZipMaster::CheckWritable() {
  // The message says only that the package cannot be written, for every
  // line; why (when known), and what to do, is said once per package.
  auto refuse = [this](const std::string& why) {
    const int rc = Fail(ZE_CannotWrite, FormatZipMessage(ZipMsg::kCannotWrite, zip_file_name_));
    if (!why.empty() && unwritable_told_.insert(why).second) Report(TZipMessageKind::Information, why);
    return rc;
  };
  // Reached anew right before each add: a name that holds a wildcard, or
  // that a link of the translation's leads to, is never written.
  zipcore::PackagePlace place;
  zipcore::ReachError why{};
  if (!Reach(&place, &why)) {
    if (why == zipcore::ReachError::kSystem || why == zipcore::ReachError::kNone) return refuse({});
    return refuse(OwnText(Hu::kPackageUnreachable, {zip_file_name_, zipcore::ReachErrorText(why)}));
  }
  zipcore::PathInfo st;
  int err = 0;
  bool known = zipcore::StatIn(place.folder, place.leaf, true, &st, &err);
  if (!known && zipcore::IsNotFound(err)) return ZE_None;  // an add creates it
  if (!known) return refuse({});
  // The read-only attribute (on POSIX: no write bit at all), which Windows
  // honours even for administrators.
  if (st.read_only) return refuse(OwnText(Hu::kPackageReadOnly, {zip_file_name_}));
  zipcore::File probe;
  if (!probe.OpenIn(place.folder, place.leaf, zipcore::File::Mode::kReadWrite)) {
    // Windows refuses to open a file another program holds open for writing.
    return refuse(zipcore::IsHeldElsewhere(probe.error()) ? OwnText(Hu::kPackageInUse, {zip_file_name_}) : "");
  }
  if (!probe.TryLockExclusive()) return refuse(OwnText(Hu::kPackageInUse, {zip_file_name_}));
  return ZE_None;  // closing the probe releases the lock
}

int TZipMaster::LoadCompanion(bool restoring) {
  std::string where;
  switch (library_->Load(DLLDirectory, &where)) {
    case TZipLibraryLoad::kLoaded: {
      if (restoring ? library_->can_restore() : !DryRun || library_->can_plan()) return ZE_None;
      library_->Unload();  // it cannot do what is asked: it must not be asked
      if (where.empty()) where = kDllName;
      if (restoring) {
        return Fail(ZE_BadLibrary, OwnText(Hu::kLibraryCannotGiveBack, {where}));
      }
      break;
    }
    case TZipLibraryLoad::kNotFound: return Fail(ZE_LoadFailed, FormatZipMessage(ZipMsg::kLoadFailed, kDllName));
    case TZipLibraryLoad::kBad: break;
  }
  return Fail(ZE_BadLibrary, FormatZipMessage(ZipMsg::kOldOrCorrupt, where));
}

int TZipMaster::Restore() {
  if (busy_) {
    err_code_ = ZE_Busy;
    return ZE_Busy;
  }
  BusyScope busy(busy_, host_);
  restore_plan_ = {};
  nothing_to_restore_ = false;
  int rc = RunRestore();
  if (!Dll_Load) library_->Unload();
  err_code_ = rc;
  return rc;
}

int TZipMaster::RunRestore() {
  if (zip_file_name_.empty()) return Fail(ZE_NoZipName, FormatZipMessage(ZipMsg::kNoZipName));
  // The package is given back whole: the adds' session on it ends first.
  CloseSession();
  if (int rc = CheckWritable(); rc != ZE_None) return rc;
  if (int rc = LoadCompanion(true); rc != ZE_None) return rc;
  const std::string archive = zipcore::FullPathOfWritten(zip_file_name_);
  if (!DryRun && restored_ == archive) {
    // Reading the package finished a give-back cut short: it is its original.
    return LoadDirectory();
  }
  const std::string root = zipcore::FullPathOfWritten(RootDir);
  DZRestoreRequest request{};
  request.struct_size = sizeof request;
  request.archive = archive.c_str();
  request.root_dir = root.c_str();
  request.callback = &TZipMaster::OnRestoreEvent;
  request.callback_ctx = this;
  // The library's state goes along: its directory is not read again.
  if (library_->can_hold()) request.state = &state_;
  const int result = DryRun ? library_->PlanRestore(request) : library_->Restore(request);
  if (DryRun && result == 0) {
    restore_plan_.Pending = true;
    return ZE_None;
  }
  if (result == DZ_UNTOUCHED) {
    nothing_to_restore_ = true;
    return ZE_None;
  }
  if (result != DZ_RESTORED) return LibraryFailure(result);
  if (DryRun) return ZE_None;
  entries_.clear();
  entries_built_ = false;
  zip_comment_.clear();
  *dir_ = zipcore::Directory{};
  held_ = false;
  held_count_ = 0;
  restored_unread_ = true;  // read when next asked for
  return ZE_None;
}

TZipMaster::LibraryInfo TZipMaster::Library(const std::string& dll_directory) {
  TZipLibrary library;
  LibraryInfo info;
  TZipLibraryLoad load = library.Load(dll_directory, &info.where);
  info.found = load != TZipLibraryLoad::kNotFound;
  info.version = library.version();
  return info;
}

int TZipMaster::AddSpec(const std::string& line, const std::string& archive, const std::string& root,
                        const std::string& suffixes) {
  zipmaster::SpecLine spec = zipmaster::ParseSpec(line);
  uint32_t options = 0;
  if (AddOptions.contains(AddDirNames)) options |= DZ_ADD_DIRNAMES;
  if (spec.recurse.value_or(AddOptions.contains(AddRecurseDirs))) options |= DZ_ADD_RECURSE;
  if (AddOptions.contains(AddHiddenFiles)) options |= DZ_ADD_HIDDEN;

  DZAddRequest request{};
  request.struct_size = sizeof request;
  request.archive = archive.c_str();
  request.root_dir = root.c_str();
  request.spec = spec.spec.c_str();
  request.options = options;
  request.level = std::clamp(AddCompLevel, 0, 9);
  request.store_suffixes = suffixes.c_str();
  request.comment = zip_comment_.data();
  request.comment_length = static_cast<uint32_t>(zip_comment_.size());
  request.password = spec.password.empty() ? nullptr : spec.password.c_str();
  request.callback = &TZipMaster::OnLibraryEvent;
  request.callback_ctx = this;
  // The library's state goes along, and the package's session stays open
  // between adds.
  if (library_->can_hold()) {
    request.state = &state_;
    if (!DryRun) request.options |= DZ_ADD_KEEP_OPEN;
  }

  // A package refused for lack of room is said once: its later adds are
  // refused as well, without another message.
  if (!DryRun && no_room_.contains(archive)) return ZE_NoRoom;
  int added = DryRun ? library_->Plan(request) : library_->Add(request);
  if (added == DZ_ERR_NO_ROOM) {
    no_room_.insert(archive);
    Report(TZipMessageKind::Error,
           OwnText(Hu::kNoRoom, {archive, SizeText(room_needed_, true), SizeText(room_free_, false)}));
    return ZE_NoRoom;
  }
  if (added > 0) {
    success_cnt_ += added;
    if (DryRun) return ZE_None;  // a plan changed nothing
    // The library left the directory after the add in its state: read
    // again only where it could not (the package was written anew).
    return LoadDirectory();
  }
  if (added == 0) {
    Report(TZipMessageKind::Information, FormatZipMessage(ZipMsg::kNothingAdded, spec.spec));
    return ZE_NothingAdded;
  }
  return LibraryFailure(added);
}

int TZipMaster::LibraryFailure(int result) {
  switch (result) {
    case DZ_ERR_CANCELLED: return Fail(ZE_DllError, FormatZipMessage(ZipMsg::kDllCancelled));
    case DZ_ERR_ABORT: return Fail(ZE_DllError, FormatZipMessage(ZipMsg::kDllAborting));
    case DZ_ERR_EXCEPTION: return Fail(ZE_DllError, FormatZipMessage(ZipMsg::kDllException));
    case DZ_ERR_MEMORY: return Fail(ZE_DllError, FormatZipMessage(ZipMsg::kDllMemory));
    case DZ_ERR_STRUCTURE: return Fail(ZE_DllError, FormatZipMessage(ZipMsg::kDllStructure));
    default: return Fail(ZE_DllError, FormatZipMessage(ZipMsg::kDllCritical, std::to_string(result)));
  }
}

int TZipMaster::OnLibraryEvent(void* ctx, int kind, const char* text, uint64_t done, uint64_t total) {
  auto* self = static_cast<TZipMaster*>(ctx);
  try {
    switch (kind) {
      case DZ_CB_ERROR: self->Report(TZipMessageKind::Error, text ? text : ""); break;
      case DZ_CB_WARNING: self->Report(TZipMessageKind::Information, text ? text : ""); break;
      case DZ_CB_NO_ROOM:
        self->room_needed_ = done;
        self->room_free_ = total;
        break;
      case DZ_CB_UNDONE: self->undone_ = true; break;
      case DZ_CB_PROGRESS:
        self->host_.ShowAddProgress(done, total);
        self->host_.ProcessMessages();
        break;
      case DZ_CB_PLANNED: {
        using zipcore::CodePage;
        const CodePage page = (total & DZ_PLANNED_CP852) != 0        ? CodePage::kCp852
                              : (total & DZ_PLANNED_CP437) != 0      ? CodePage::kCp437
                              : (total & DZ_PLANNED_NAMES_UNREAD) != 0 ? CodePage::kNone
                                                                       : CodePage::kCp1250;
        self->planned_.push_back({text ? text : "", done, (total & DZ_PLANNED_REPLACES) != 0,
                                  (total & DZ_PLANNED_HELD) != 0, (total & DZ_PLANNED_STORED) != 0,
                                  (total & DZ_PLANNED_ENCRYPTED) != 0,
                                  (total & DZ_PLANNED_UTF8) != 0, page});
        break;
      }
      default: break;
    }
  } catch (...) {
    return 1;  // nothing may unwind through the library; stop the add instead
  }
  return 0;
}

int TZipMaster::OnRestoreEvent(void* ctx, int kind, const char* text, uint64_t done, uint64_t total) {
  if (kind != DZ_CB_PLANNED) return OnLibraryEvent(ctx, kind, text, done, total);
  static_cast<TZipMaster*>(ctx)->restore_plan_ = {true, done, total};
  return 0;
}

std::string TZipMaster::StoreSuffixString() const {
  std::string out;
  auto append = [&out](std::string_view suffix) {
    if (!out.empty()) out.push_back(':');
    if (suffix.front() != '.') out.push_back('.');
    out += suffix;
  };
  for (size_t i = 0; i < kStoreSuffixes.size(); ++i) {
    if (AddStoreSuffixes.contains(static_cast<TZipStoreSuffix>(i))) append(kStoreSuffixes[i]);
  }
  if (AddStoreSuffixes.contains(assEXT)) {
    std::string_view rest = AddStoreExts;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view item = Trim(rest.substr(0, colon));
      if (!item.empty()) append(item);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return out;
}
