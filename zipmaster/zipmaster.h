// The zip component: reads a package's directory when its name is set, and
// adds files to it through the companion library, which it loads by name for
// each add and releases afterwards.
//
// Every failure is reported through the host's message window (unless
// Unattended) and kept as ErrCode(); nothing escapes to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names.h"
#include "zip_host.h"
#include "zip_settings.h"

// ErrCode() values.
enum TZipError {
  ZE_None = 0,
  ZE_Busy,            // a call of the component was still running
  ZE_NoFiles,         // the spec list was empty
  ZE_NoZipName,       // no archive name is set
  ZE_BadDrive,
  ZE_NoDestDir,
  ZE_CannotWrite,
  ZE_LoadFailed,
  ZE_BadLibrary,
  ZE_OpenFailed,      // the package could not be opened for reading
  ZE_NotZip,
  ZE_SeekError,
  ZE_HeaderRead,
  ZE_HeaderSignature,
  ZE_NameRead,
  ZE_CommentRead,
  ZE_NothingAdded,    // no file matched the spec
  ZE_DllError,        // the library returned a negative result
  ZE_NoRoom,          // too little free space where the package lies: nothing written
};

// One file that an add in DryRun would add (Planned()).
struct TZipPlannedFile {
  std::string FileName;    // its name in the package: a replacing file's is the
                           // replaced entry's, as the package spells it
  uint64_t Size = 0;       // the file's size in bytes
  bool Replaces = false;   // it replaces an entry of the package
  bool Held = false;       // that entry already holds it as the add would
                           // write it: the add leaves the entry as it is
  bool Stored = false;     // stored; otherwise deflated where that makes it smaller
  bool Encrypted = false;
  bool Utf8 = false;       // FileName is marked as UTF-8
  // The code page FileName is in where it is unmarked and no UTF-8: the
  // package's (kNone: its names fit no code page, and were matched only by
  // their bytes).
  zipcore::CodePage CodePage = zipcore::CodePage::kCp1250;
};

// What Restore() in DryRun found the library would do.
struct TZipRestorePlan {
  bool Planned = false;       // the library would give the package back
  uint64_t BytesWritten = 0;  // the bytes it would write back
  uint64_t OriginalSize = 0;  // the package's size before the first install that changed it
  // An earlier run was cut short at the package: the give-back finishes it
  // first and only then can tell (the library said so in a warning).
  bool Pending = false;
};

// One entry of the directory read when the name was set.
struct TZipDirEntry {
  std::string FileName;
  uint64_t CompressedSize = 0;
  uint64_t UncompressedSize = 0;
  uint16_t CompressionMethod = 0;
  bool Encrypted = false;
};

class TZipLibrary;
namespace zipmaster {

// One entry of FSpecArgs, with the component's own conventions taken off
// (leading and trailing blanks and control characters too): ">spec" /
// "|spec" force the sub-folder search on / off for it; "spec<password"
// encrypts its files, and nothing or a blank after the `<` means no
// encryption. The one reading of a spec line: the log's masking uses it too.
struct SpecLine {
  std::string spec;
  std::string password;
  std::optional<bool> recurse;
};
SpecLine ParseSpec(std::string_view line);

}  // namespace zipmaster

namespace zipcore {
struct Directory;
struct PackagePlace;
enum class ReachError;
}
struct DZState;

// The component's settings are its own members (TZipMasterSettings), given
// when it is built and open to change between calls: the install run sets
// AddOptions before every add.
class TZipMaster : public TZipMasterSettings {
 public:
  explicit TZipMaster(TZipHost& host, const TZipMasterSettings& settings = {});
  ~TZipMaster();
  TZipMaster(const TZipMaster&) = delete;
  TZipMaster& operator=(const TZipMaster&) = delete;

  // A check instead of adds: ZipFileName reads the package as it stands,
  // leaving an interrupted add for an add to undo (UndoPending()), and Add
  // takes every step of an add up to writing, through the library's
  // DZ_Plan, and lists what it would add in Planned(). Nothing is written,
  // created or removed. A library without DZ_Plan is refused as too old.
  bool DryRun = false;

  // The specs of the next add, each relative to RootDir.
  std::vector<std::string> FSpecArgs;
  std::string RootDir;

  // Sets the package and reads its directory at once (every time, even for
  // the same name). An interrupted earlier add is undone first. A package
  // that does not exist yet is no error: it has no entries, and an add
  // creates it. When a central record cannot be read the name is cleared, so
  // that an add reports that no archive is set; a file that is no zip at all
  // keeps its name. ErrCode() tells how it went. A call while another call
  // of the component runs does nothing (ErrCode() ZE_Busy).
  void ZipFileName(const std::string& name);
  const std::string& ZipFileName() const { return zip_file_name_; }

  // Adds the files of FSpecArgs below RootDir to the package, one library
  // request per spec, each handed the library's state of the package (its
  // directory as read, and after the add as the add left it). The library keeps the package's session open
  // between adds: the directory is written once, when the component reads
  // another package or goes. Returns ErrCode(): ZE_None when every spec added files,
  // ZE_NothingAdded when one matched nothing, the first failure otherwise.
  // FSpecArgs is empty afterwards. A call while another call of the
  // component runs does nothing and returns ZE_Busy. In DryRun it plans
  // instead, with the same checks and results, and reads nothing again.
  int Add();

  // Gives the package named by ZipFileName back, byte for byte, as it was
  // before the first install that changed it, through the library's
  // DZ_Restore; an add's session still open on a package is closed first.
  // A library without DZ_Restore and DZ_PlanRestore is refused: it cannot
  // give packages back. The library's reasons for a refusal reach the
  // message window as an add's do. Afterwards the directory is read again
  // when first asked for (Count, Entries, ZipComment, Add).
  // In DryRun asks DZ_PlanRestore instead, writes nothing and keeps what it
  // would do in PlannedRestore(). Returns ErrCode(): ZE_None when the
  // package was (or would be) given back, or holds nothing of this
  // installer's to give back (NothingToRestore()). A call while another
  // call of the component runs does nothing and returns ZE_Busy.
  int Restore();
  // The last Restore() found that the package holds nothing of this
  // installer's (no record of an install, no trace of an add): it is as the
  // game has it, and was left as it is.
  bool NothingToRestore() const { return nothing_to_restore_; }

  int ErrCode() const { return err_code_; }
  // DryRun: what the last Restore() would have done.
  const TZipRestorePlan& PlannedRestore() const { return restore_plan_; }
  // DryRun: the files the last Add() would have added, over all its specs.
  const std::vector<TZipPlannedFile>& Planned() const { return planned_; }
  // DryRun: the package read last has an interrupted add beside it, which
  // an add would undo before reading it.
  bool UndoPending() const { return undo_pending_; }
  // Files added by the last Add(), over all its specs.
  int SuccessCnt() const { return success_cnt_; }
  // Whether the package's session is open: its adds are durable, and its
  // directory is written when the component reads another package (the
  // name set to "" does so) or goes.
  bool SessionOpen() const;
  // Whether a session's adds were undone since the last call: its close
  // could not be written (a full disk), and the package went back to what
  // it was before the session, which the component said.
  bool TakeUndone() { return std::exchange(undone_, false); }
  // Built on first use after each read: most callers only need the count.
  const std::vector<TZipDirEntry>& Entries() const;
  int Count() const;
  const std::string& ZipComment() const;

  // The store suffixes as handed to the library: ".gif:.png:...".
  std::string StoreSuffixString() const;

  // The library's file name on this platform.
  static const char* const kDllName;

  // The library as an add loads it (from dll_directory, or the program's
  // own folder, then through the system's search): found or not, the
  // version its DZ_Version reports (0 when it cannot be used), and the
  // file it came from (a full path, or kDllName when the system's search
  // found it). Loaded for the look and released again.
  struct LibraryInfo {
    bool found = false;
    int version = 0;
    std::string where;
  };
  static LibraryInfo Library(const std::string& dll_directory);

 private:
  int LoadDirectory();
  int ReadPackage();
  // The warnings a reading of the directory shows.
  void ReportReadWarnings(bool misplaced, bool trailing);
  // Reads the package when Restore gave it back and nothing read it since.
  void ReadIfRestored() const;
  // Asks the library to finish the open session of the package last added
  // to (DZ_Finish): its directory is written. Before another package is
  // read, and before a give-back.
  void CloseSession();
  // Asks the library (DZ_Finish with options) when it can be loaded and
  // holds a state for this component.
  void Finish(uint32_t options);
  // Asks the library to reach the package at path for reading (DZ_Recover):
  // what an earlier add left finished (in DryRun: foreseen), and the
  // directory read into its state, or kept there as the last add left it;
  // held_ then. DZ_CLEAN where the library cannot be asked.
  int AskLibrary(const std::string& path);
  // Takes the listing the library's state holds (DZ_Held); false when it
  // holds none. The library must be loaded.
  bool TakeHeld();
  int RunAdd();
  int CheckWritable();
  // Reaches the package (ZipFileName, below RootDir's guard) as an add
  // would; false when an add would refuse it or it cannot be reached
  // (*why, when given, says which).
  bool Reach(zipcore::PackagePlace* place, zipcore::ReachError* why = nullptr) const;
  // Loads the library for an add (in DryRun, one that can plan), or for
  // giving a package back (one that can, and can plan it).
  int LoadCompanion(bool restoring);
  int RunRestore();
  // The message and code of a library's result that is no success.
  int LibraryFailure(int result);
  int AddSpec(const std::string& spec, const std::string& archive, const std::string& root,
              const std::string& suffixes);
  void Report(TZipMessageKind kind, const std::string& text);
  int Fail(TZipError code, const std::string& text);
  static int OnLibraryEvent(void* ctx, int kind, const char* text, uint64_t done, uint64_t total);
  static int OnRestoreEvent(void* ctx, int kind, const char* text, uint64_t done, uint64_t total);

  TZipHost& host_;
  std::unique_ptr<TZipLibrary> library_;
  std::string zip_file_name_;
  std::string zip_comment_;
  // The package read last, as this component read it (empty while the
  // library's state holds its listing: held_).
  std::unique_ptr<zipcore::Directory> dir_;
  std::string read_path_;  // the package the listing is of
  // The library's state of the package: the directory an add left, the
  // session its adds keep open. The library makes, keeps and frees it.
  DZState* state_ = nullptr;
  bool held_ = false;  // the listing is the state's
  uint64_t held_count_ = 0;
  uint32_t held_flags_ = 0;  // DZ_HELD_*
  bool session_open_ = false;
  mutable std::vector<TZipDirEntry> entries_;    // Entries(), once asked for
  mutable bool entries_built_ = false;
  int err_code_ = ZE_None;
  int success_cnt_ = 0;
  std::vector<TZipPlannedFile> planned_;
  TZipRestorePlan restore_plan_;
  bool undo_pending_ = false;
  std::string restored_;  // the package read, when its recovery finished a give-back cut short
  bool nothing_to_restore_ = false;
  bool restored_unread_ = false;  // Restore gave the package back; not read since
  bool busy_ = false;
  std::set<std::string> unwritable_told_;  // why packages could not be written, as told
  // Packages refused for lack of room: said once; their later adds are
  // refused without a word.
  std::set<std::string> no_room_;
  uint64_t room_needed_ = 0, room_free_ = 0;  // the last DZ_CB_NO_ROOM
  bool undone_ = false;
};
