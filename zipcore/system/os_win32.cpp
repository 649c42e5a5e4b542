#include <windows.h>
// windows.h first: the headers below build on its types.
#include <bcrypt.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>

#include "os.h"

namespace zipcore {
namespace {

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

bool Report(int* err) {
  if (err != nullptr) *err = static_cast<int>(::GetLastError());
  return false;
}

// 100-ns ticks since 1601 to seconds since 1970.
int64_t UnixTime(const FILETIME& ft) {
  uint64_t ticks = uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600;
}

// Symbolic links and junctions count as links; other reparse points (cloud
// placeholders, deduplicated files) are the files or folders they stand for.
// No reparse point has tag 0, but Wine lists a folder that is a POSIX link
// with the reparse attribute and that tag: a link too.
bool IsLinkTag(DWORD tag) {
  return tag == 0 || tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

EntryKind KindOf(DWORD attributes, DWORD reparse_tag, bool follow_links) {
  if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(reparse_tag)) {
    return EntryKind::kLink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

void Fill(DWORD attributes, DWORD reparse_tag, bool follow_links, uint64_t size, const FILETIME& written,
          PathInfo* info) {
  info->kind = KindOf(attributes, reparse_tag, follow_links);
  bool folder = info->kind == EntryKind::kFolder;
  info->size = folder ? 0 : size;
  info->mtime = UnixTime(written);
  info->mtime_ns = static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime) % 10000000u) * 100;
  info->read_only = !folder && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->mode = folder ? 0040755u : info->read_only ? 0100444u : 0100644u;
}

bool FillFromHandle(HANDLE h, bool follow_links, PathInfo* info) {
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h, &fi)) return false;
  DWORD tag = 0;
  if (!follow_links && (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO ti{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) tag = ti.ReparseTag;
  }
  Fill(fi.dwFileAttributes, tag, follow_links, uint64_t{fi.nFileSizeHigh} << 32 | fi.nFileSizeLow,
       fi.ftLastWriteTime, info);
  info->id = FileId{fi.dwVolumeSerialNumber, uint64_t{fi.nFileIndexHigh} << 32 | fi.nFileIndexLow};
  info->links = fi.nNumberOfLinks;
  return true;
}

// A handle for asking about a name, not for its data: it opens whatever
// sharing others asked for, folders included.
HANDLE OpenForQuery(const std::string& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

struct Finder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA data{};
};

Finder* F(void* handle) { return static_cast<Finder*>(handle); }

std::string Child(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !IsSeparator(path.back())) path.push_back('\\');
  path.append(name);
  return path;
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsFullPath(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) {
    char d = path[0];
    return (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
  }
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::string FullPathOf(const std::string& path) {
  std::string out(MAX_PATH, '\0');
  for (;;) {
    DWORD n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return path;
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n);
  }
  while (out.size() > 1 && IsSeparator(out.back()) && !(out.size() == 3 && out[1] == ':')) out.pop_back();
  return out;
}

bool DriveExists(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return true;
  char root[4] = {path[0], ':', '\\', '\0'};
  return ::GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR;
}

std::string FinalPathOf(void* handle) {
  std::string out(MAX_PATH, '\0');
  DWORD n = 0;
  for (;;) {
    n = ::GetFinalPathNameByHandleA(H(handle), out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n < out.size()) break;
    out.resize(n + 1);
  }
  if (n == 0) return {};
  out.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\..." as the paths people write.
  if (out.starts_with("\\\\?\\UNC\\")) {
    out.erase(0, 6);  // "\\?\UN": the "C" left becomes the second "\"
    out[0] = '\\';
    return out;
  }
  if (out.starts_with("\\\\?\\")) return out.substr(4);
  return out;
}

std::string RealPath(const std::string& path) {
  HANDLE h = OpenForQuery(path, true);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out = FinalPathOf(h);
  ::CloseHandle(h);
  return out;
}

bool IsNamed(void* handle, const std::string& folder_final, std::string_view leaf) {
  std::string expected = Child(folder_final, leaf);
  std::string final_path = FinalPathOf(handle);
  return !folder_final.empty() && !final_path.empty() && ::lstrcmpiA(final_path.c_str(), expected.c_str()) == 0;
}

namespace {

// StatPath for the name leaf of a folder whose final path is folder_final
// (path: the folder's path and leaf). Without following links, a name that
// opens as another name's file or folder is a link: Wine shows a POSIX link
// as what it leads to. A dangling one Wine shows as nothing at all.
bool StatNamed(const std::string& path, const std::string& folder_final, std::string_view leaf, bool follow_links,
               PathInfo* info, int* err) {
  HANDLE h = OpenForQuery(path, follow_links);
  if (h != INVALID_HANDLE_VALUE) {
    bool ok = FillFromHandle(h, follow_links, info);
    DWORD e = ::GetLastError();
    if (ok && !follow_links && !leaf.empty() && info->kind != EntryKind::kLink && !IsNamed(h, folder_final, leaf)) {
      info->kind = EntryKind::kLink;
    }
    ::CloseHandle(h);
    if (ok) return true;
    ::SetLastError(e);
    return Report(err);
  }
  // Some names open for no one (a paging file); their attributes still tell.
  WIN32_FILE_ATTRIBUTE_DATA a{};
  DWORD open_error = ::GetLastError();
  if (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND ||
      !::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) {
    ::SetLastError(open_error);
    return Report(err);
  }
  Fill(a.dwFileAttributes, 0, true, uint64_t{a.nFileSizeHigh} << 32 | a.nFileSizeLow, a.ftLastWriteTime, info);
  info->id = FileId{};
  return true;
}

}  // namespace

bool StatPath(const std::string& path, bool follow_links, PathInfo* info, int* err) {
  if (follow_links) return StatNamed(path, {}, {}, true, info, err);
  // A root has no folder to be named in.
  std::string full = FullPathOf(path);
  size_t sep = full.find_last_of("/\\");
  if (sep == std::string::npos || sep + 1 == full.size()) return StatNamed(path, {}, {}, false, info, err);
  return StatNamed(path, RealPath(FolderOf(full)), std::string_view(full).substr(sep + 1), false, info, err);
}

bool StatFile(File& file, PathInfo* info) { return FillFromHandle(H(file.handle()), true, info); }

bool StatIn(const Folder& folder, std::string_view rel, bool follow_links, PathInfo* info, int* err) {
  size_t sep = rel.find_last_of("/\\");
  std::string_view head = sep == std::string_view::npos ? std::string_view() : rel.substr(0, sep);
  std::string_view leaf = sep == std::string_view::npos ? rel : rel.substr(sep + 1);
  Folder parent;
  if (leaf.empty() || leaf == "." || leaf == ".." || !parent.OpenIn(folder, head)) {
    if (err != nullptr) *err = leaf.empty() || leaf == "." || leaf == ".." ? ERROR_ACCESS_DENIED : parent.error();
    return false;
  }
  std::string folder_final = follow_links ? std::string() : FinalPathOf(parent.handle());
  return StatNamed(Child(parent.path(), leaf), folder_final, leaf, follow_links, info, err);
}

bool ReadLinkIn(const Folder& folder, std::string_view leaf, std::string* target, int* err) {
  // Where it leads, as a full path: the system resolves it for us.
  std::string real = RealPath(Child(folder.path(), leaf));
  if (real.empty()) return Report(err);
  *target = std::move(real);
  return true;
}

std::string RealPathOf(const Folder& folder) { return FinalPathOf(folder.handle()); }

size_t RootLength(std::string_view full_path) {
  if (full_path.size() >= 3 && full_path[1] == ':' && IsSeparator(full_path[2])) return 3;
  if (full_path.size() >= 2 && IsSeparator(full_path[0]) && IsSeparator(full_path[1])) {
    // \\server\share\: up to the separator after the share.
    size_t server_end = full_path.find_first_of("/\\", 2);
    if (server_end == std::string_view::npos) return 0;
    size_t share_end = full_path.find_first_of("/\\", server_end + 1);
    return share_end == std::string_view::npos ? full_path.size() : share_end + 1;
  }
  return 0;
}

bool IsHiddenName(std::string_view) { return false; }

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool MayCreateIn(const std::string& folder, int* err) {
  DWORD attributes = ::GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Report(err);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  if (err != nullptr) *err = ERROR_DIRECTORY;
  return false;
}

bool FreeSpaceIn(const Folder& folder, uint64_t* bytes, uint64_t* unit, int* err) {
  // The folder's path is in the ANSI code page; the wide call takes any
  // volume's path, a folder on a mounted volume too.
  const std::string& path = folder.path();
  const int length = ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  if (wide.empty() || (wide.back() != L'\\' && wide.back() != L'/')) wide.push_back(L'\\');
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return Report(err);
  *bytes = available.QuadPart;
  // The cluster: of the volume's root, which GetDiskFreeSpaceW wants.
  *unit = 4096;
  wchar_t root[MAX_PATH];
  DWORD sectors = 0, sector_bytes = 0, free_clusters = 0, clusters = 0;
  if (::GetVolumePathNameW(wide.c_str(), root, MAX_PATH) &&
      ::GetDiskFreeSpaceW(root, &sectors, &sector_bytes, &free_clusters, &clusters) && sectors * sector_bytes != 0) {
    *unit = uint64_t{sectors} * sector_bytes;
  }
  return true;
}

bool IsNotFound(int err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

bool IsNoFolder(int err) { return IsNotFound(err) || err == ERROR_DIRECTORY; }

bool IsHeldElsewhere(int err) { return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION; }

int IoErrorCode() { return ERROR_READ_FAULT; }

int TooManyLinksCode() { return ERROR_CANT_RESOLVE_FILENAME; }

int NoFolderCode() { return ERROR_DIRECTORY; }

HeldOpen HeldOpenElsewhere(const std::string& path) {
  // Sharing nothing: refused while any other handle has the file open.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? HeldOpen::kYes : HeldOpen::kUnknown;
  }
  ::CloseHandle(h);
  return HeldOpen::kNo;
}

bool RemoveFile(const std::string& path, int* err) { return ::DeleteFileA(path.c_str()) || Report(err); }

namespace {

// The name's own handle for removing it, without following a link.
HANDLE OpenToRemove(const std::string& path) {
  return ::CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes a name through h, its own handle (see IsNamed); closes h.
bool RemoveOpen(HANDLE h, int* err) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  bool ok = ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(e);
  return ok || Report(err);
}

// Removes a link that Wine will not let go of. Wine shows a POSIX link as
// the file or folder it leads to (one leading nowhere as nothing at all,
// though its name stays taken), and removing it through any handle removes
// what it leads to. A rename replaces the name itself: a new empty file of
// ours, under a name no one can foresee, is renamed over the link and then
// removed as our own.
bool ReplaceAndRemove(const Folder& folder, std::string_view leaf, int* err) {
  uint8_t random[8];
  if (!RandomBytes(random, sizeof random)) return Report(err);
  std::string ours = Child(folder.path(), leaf) + ".";
  for (uint8_t b : random) ours += "0123456789abcdef"[b & 15];
  HANDLE h = ::CreateFileA(ours.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Report(err);
  ::CloseHandle(h);
  std::string path = Child(folder.path(), leaf);
  if (!::MoveFileExA(ours.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = ::GetLastError();
    ::DeleteFileA(ours.c_str());
    ::SetLastError(e);
    return Report(err);
  }
  h = OpenToRemove(path);
  if (h == INVALID_HANDLE_VALUE) return Report(err);
  if (IsNamed(h, FinalPathOf(folder.handle()), leaf)) return RemoveOpen(h, err);
  ::CloseHandle(h);
  ::SetLastError(ERROR_ACCESS_DENIED);
  return Report(err);
}

// Whether a name that does not open is there all the same: Wine's link
// leading nowhere. A new name of ours there (gone again at once) says no.
bool TakenUnseen(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_FILE_EXISTS;
}

}  // namespace

bool RemoveIn(const Folder& folder, std::string_view leaf, int* err) {
  // The name is opened without following a link and removed through its
  // handle, and only when that handle is the name's own; a link that Wine
  // shows as something else is replaced first.
  std::string path = Child(folder.path(), leaf);
  HANDLE h = OpenToRemove(path);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (IsNotFound(static_cast<int>(e)) && TakenUnseen(path)) return ReplaceAndRemove(folder, leaf, err);
    ::SetLastError(e);
    return Report(err);
  }
  if (IsNamed(h, FinalPathOf(folder.handle()), leaf)) return RemoveOpen(h, err);
  ::CloseHandle(h);
  return ReplaceAndRemove(folder, leaf, err);
}

bool RenameReplaceIn(const Folder& folder, std::string_view from, std::string_view to, File* open_target, int* err) {
  return RenameReplace(Child(folder.path(), from), Child(folder.path(), to), open_target, err);
}

bool RenameNoReplaceIn(const Folder& folder, std::string_view from, std::string_view to, int* err) {
  return RenameNoReplace(Child(folder.path(), from), Child(folder.path(), to), err);
}

bool RenameReplace(const std::string& from, const std::string& to, File* open_target, int* err) {
  if (open_target != nullptr) open_target->Close();
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         Report(err);
}

bool RenameNoReplace(const std::string& from, const std::string& to, int* err) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) || Report(err);
}

void CopyOwnerAndMode(File&, File&) {}

int64_t CopyInKernel(File&, uint64_t*, File&, uint64_t*, uint64_t) { return 0; }

FolderReader::~FolderReader() {
  if (handle_ == nullptr) return;
  if (F(handle_)->handle != INVALID_HANDLE_VALUE) ::FindClose(F(handle_)->handle);
  delete F(handle_);
}

bool FolderReader::Open(const std::string& folder) {
  folder_ = folder;
  folder_final_.clear();
  auto* finder = new Finder;
  handle_ = finder;
  std::string pattern = folder;
  if (!pattern.empty() && !IsSeparator(pattern.back())) pattern.push_back('\\');
  pattern.push_back('*');
  finder->handle = ::FindFirstFileA(pattern.c_str(), &finder->data);
  if (finder->handle == INVALID_HANDLE_VALUE) {
    error_ = static_cast<int>(::GetLastError());
    return false;
  }
  pending_ = true;
  return true;
}

bool FolderReader::OpenIn(const Folder& folder, std::string_view rel) {
  Folder sub;
  if (!sub.OpenIn(folder, rel)) {
    error_ = sub.error();
    return false;
  }
  return Open(sub.path());
}

bool FolderReader::Next(std::string_view* name, EntryKind* kind, bool* hidden) {
  Finder* f = F(handle_);
  for (;;) {
    if (!pending_ && !::FindNextFileA(f->handle, &f->data)) return false;
    pending_ = false;
    name_ = f->data.cFileName;
    if (name_ == "." || name_ == "..") continue;
    *name = name_;
    DWORD a = f->data.dwFileAttributes;
    if (kind != nullptr) *kind = KindOf(a, f->data.dwReserved0, false);
    if (hidden != nullptr) *hidden = (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    return true;
  }
}

bool FolderReader::Stat(std::string_view name, bool follow_links, PathInfo* info) {
  std::string path = folder_;
  if (!path.empty() && !IsSeparator(path.back())) path.push_back('\\');
  path.append(name);
  if (!follow_links && folder_final_.empty()) folder_final_ = RealPath(folder_);
  return StatNamed(path, follow_links ? std::string() : folder_final_, name, follow_links, info, nullptr);
}

std::string FolderReader::RealPathOf(std::string_view name) { return RealPath(Child(folder_, name)); }

bool RandomBytes(uint8_t* buf, size_t n) {
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buf, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    buf += chunk;
    n -= chunk;
  }
  return true;
}

unsigned AvailableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool LocalTime(int64_t unix_time, std::tm* out) {
  auto t = static_cast<std::time_t>(unix_time);
  return ::localtime_s(out, &t) == 0;
}

std::string ErrorText(int err) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n != 0 && text != nullptr ? std::string(text, n) : "system error " + std::to_string(err);
  if (text != nullptr) ::LocalFree(text);
  // The system's texts end in a full stop and a line end; callers add their own.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

}  // namespace zipcore
