// What the zip code needs from the operating system beyond File: names and
// their kinds, folder listings, removing and renaming, real paths, random
// bytes and error texts. os_posix.cpp and os_win32.cpp implement it.
//
// Paths are byte strings as the system takes them (on Windows in the ANSI
// code page, through the system's A functions). Error numbers are the
// system's own: errno values on POSIX, GetLastError() values on Windows.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "file.h"

namespace zipcore {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A folder separator of this system: `/`, and on Windows `\` as well.
bool IsSeparator(char c);

// Whether a path is absolute: "/..." on POSIX; "C:\...", "C:/..." or
// "\\server\..." on Windows.
bool IsFullPath(std::string_view path);

// The absolute form of a path, with "." and ".." folded lexically and without
// a trailing separator (a root keeps its own). The current folder is never
// changed.
std::string FullPathOf(const std::string& path);

// False only for a path on a drive letter that names no drive (Windows).
bool DriveExists(std::string_view path);

// The path with every link resolved, on this system's separators; empty when
// it does not exist (or is a dangling link or a loop).
std::string RealPath(const std::string& path);

#ifdef _WIN32
// The path an open handle has now, as RealPath gives it; empty when unknown.
std::string FinalPathOf(void* handle);
// Whether the open handle is the file or folder named leaf in the folder
// whose final path is folder_final, and not something a link at that name
// leads to: Wine shows a POSIX link as the plain file or folder it leads to,
// and only the final path tells.
bool IsNamed(void* handle, const std::string& folder_final, std::string_view leaf);
#endif

// Whether a path lies at or below a folder, both as RealPath gives them (so
// spelled alike); a root (/, or C:\ on Windows) ends in its separator.
inline bool IsWithin(std::string_view real, std::string_view real_folder) {
  if (real_folder.empty() || !real.starts_with(real_folder)) return false;
  return IsSeparator(real_folder.back()) || real.size() == real_folder.size() ||
         IsSeparator(real[real_folder.size()]);
}

enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

// A file's identity: device and inode, or volume serial and file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

struct PathInfo {
  EntryKind kind = EntryKind::kNone;  // kLink only when links are not followed
  uint64_t size = 0;
  int64_t mtime = 0;     // Unix time
  int64_t mtime_ns = 0;  // the part of a second, in nanoseconds, where the system keeps it
  uint32_t mode = 0;     // POSIX st_mode (on Windows a regular file's or folder's, 0644 or 0444)
  bool read_only = false;  // no write permission bit at all, or the read-only attribute
  uint64_t links = 1;      // names the file has (hard links)
  FileId id;
};

// Facts about a name. follow_links: those of what a link leads to. On
// failure *err (when given) holds the system error number.
bool StatPath(const std::string& path, bool follow_links, PathInfo* info, int* err = nullptr);
bool StatFile(File& file, PathInfo* info);
// Facts about rel below folder, its parts walked as Folder::OpenIn walks
// them; follow_links as above, for the last part only.
bool StatIn(const Folder& folder, std::string_view rel, bool follow_links, PathInfo* info, int* err = nullptr);

// What the link leaf of folder holds: a path, absolute or relative to the
// folder (on Windows always the absolute path it leads to, so a dangling
// one fails there).
bool ReadLinkIn(const Folder& folder, std::string_view leaf, std::string* target, int* err = nullptr);

// Where an open folder really is now, as RealPath gives it; empty when the
// system cannot tell.
std::string RealPathOf(const Folder& folder);

// The length of the root part of a full path: 1 for "/" on POSIX; "C:\" or
// "\\server\share\" on Windows. 0 when the path has none.
size_t RootLength(std::string_view full_path);

// Whether a name is hidden by its spelling alone (a dot-name on POSIX; on
// Windows only an attribute hides).
bool IsHiddenName(std::string_view name);

// Whether the name exists at all (a dangling link does).
bool PathExists(const std::string& path);

// Whether this user may create a name in the folder: write and search
// rights on POSIX (a read-only file system says no). On Windows, where only
// an access list would tell, any existing folder is taken to allow it.
// *err as above.
bool MayCreateIn(const std::string& folder, int* err = nullptr);

// The room left on the file system that holds the folder: the bytes this
// user may still write there, and its allocation unit (a file takes room in
// whole units). *err as above.
bool FreeSpaceIn(const Folder& folder, uint64_t* bytes, uint64_t* unit, int* err = nullptr);

// Whether the error number means that the name (or a folder on its way) does
// not exist.
bool IsNotFound(int err);
// Whether it means that a folder to list is not there: missing, or no folder.
bool IsNoFolder(int err);
// Whether it means that another program holds the file (a sharing or lock
// violation on Windows, a busy file elsewhere).
bool IsHeldElsewhere(int err);
// The error number for a failing read or write that the system gave none for.
int IoErrorCode();
// The error numbers the code gives itself where it refuses what the system
// would refuse with them: more links on one path than the system follows,
// and a name that is no folder where one is needed (or names a folder where
// a file is).
int TooManyLinksCode();
int NoFolderCode();

// Whether another program holds the file at path open (the game reading
// its package). On Linux a write lease is asked for, which the system grants
// only while no other process has the file open; where leases cannot be had
// (not the file's owner, a file system without them) the open files of the
// processes this user may see are looked through instead. On Windows the
// file is opened sharing nothing, which fails while anyone else holds it.
// kUnknown when neither way can tell (or the file cannot be opened at all).
enum class HeldOpen { kNo, kYes, kUnknown };
HeldOpen HeldOpenElsewhere(const std::string& path);

// Removes a file. *err as above.
bool RemoveFile(const std::string& path, int* err = nullptr);
// Removes the name leaf of folder (a link itself, never what it leads to).
bool RemoveIn(const Folder& folder, std::string_view leaf, int* err = nullptr);

// Renames from over to, atomically (written through on Windows; on POSIX
// SyncFolder makes it durable). open_target, when given, is the caller's own
// open handle of `to`: Windows cannot replace a file held open, so it is
// closed there first (on POSIX it stays open).
[[nodiscard]] bool RenameReplace(const std::string& from, const std::string& to, File* open_target, int* err);
// Renames from to `to` only when no such name exists.
[[nodiscard]] bool RenameNoReplace(const std::string& from, const std::string& to, int* err);
// The two renames between names of one folder.
[[nodiscard]] bool RenameReplaceIn(const Folder& folder, std::string_view from, std::string_view to, File* open_target, int* err);
[[nodiscard]] bool RenameNoReplaceIn(const Folder& folder, std::string_view from, std::string_view to, int* err);

// Gives the file `to` the owner and permissions of `from`, as far as the user
// may (nothing to do on Windows).
void CopyOwnerAndMode(File& from, File& to);

// Copies up to n bytes from one file to another inside the kernel, at the
// given offsets, which advance. Returns the bytes copied; 0 when the system
// cannot, fails, or the source has ended: the caller then copies through a
// buffer, which meets any error itself.
int64_t CopyInKernel(File& from, uint64_t* from_offset, File& to, uint64_t* to_offset, uint64_t n);

// Lists a folder's names, without "." and "..", one Next() at a time.
class FolderReader {
 public:
  FolderReader() = default;
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // False with error() when the folder cannot be listed; IsNoFolder(error())
  // tells whether that is because it does not exist or is no folder.
  bool Open(const std::string& folder);
  // Lists the folder rel below folder, walked as Folder::OpenIn walks it.
  bool OpenIn(const Folder& folder, std::string_view rel);
  // The next name, and when asked its kind (a link as kLink, not followed)
  // and whether it is hidden (a dot-name on POSIX, the hidden or system
  // attribute on Windows); false at the end. The name stays valid until the
  // next call.
  bool Next(std::string_view* name, EntryKind* kind = nullptr, bool* hidden = nullptr);
  // Facts about a name of this folder (a name Next() gave).
  bool Stat(std::string_view name, bool follow_links, PathInfo* info);
  // Where a name of this folder leads, as RealPath gives it (empty when
  // dangling or a loop), for the cost of one name, not of its whole path.
  std::string RealPathOf(std::string_view name);
  int error() const { return error_; }

 private:
  std::string folder_;
  std::string folder_final_;  // Windows: the folder's final path, once a name was looked at
  void* handle_ = nullptr;
  int error_ = 0;
  bool pending_ = false;  // Windows: the first name is waiting to be given
  std::string name_;
};

// The path with `\` read as `/`, and every folder or file name that does not
// exist exactly replaced by an existing one that differs only in case
// (folder by folder). Parts that exist in neither form, and parts holding
// wildcards, are kept as written. On Windows, whose names are found without
// regard to case already, only `/` becomes `\`.
std::string ResolvePath(std::string_view path);

// Fills buf from the system's random source; false when it cannot.
bool RandomBytes(uint8_t* buf, size_t n);

// The local calendar time of a Unix time; false when it has none.
bool LocalTime(int64_t unix_time, std::tm* out);

// Processors this process may run on.
unsigned AvailableProcessors();

#ifndef _WIN32
// The folder of the running program (from /proc/self/exe), where the
// libraries it ships with lie; empty when the system cannot tell.
std::string ExecutableFolder();
#endif

// A loaded library's export as the function it is; POSIX guarantees the
// conversion, the language only tolerates it.
template <typename Fn>
Fn AsFunction(void* address) {
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

// A sentence fragment for a system error number: in Hungarian for those a
// player meets most ("megtelt a lemez"), else the system's own words.
std::string ErrorText(int err);

}  // namespace zipcore
