#include "install_log.h"

#include <map>

#include "io_error.h"
#include "names.h"
#include "os.h"
#include "own_text.h"

namespace {

// The fixed texts, in Windows-1250.
constexpr std::string_view kStars = "*********************************************";
constexpr std::string_view kBanner = "    QUILL MARSH TEAM - TELEP\xCDT\xD5 - LOG FILE   ";
constexpr std::string_view kScriptLabel = "Forr\xE1s script: ";
constexpr std::string_view kTargetLabel = "C\xE9lk\xF6nyvt\xE1r: ";
constexpr std::string_view kPackageLabel = "Csomagf\xE1jl: ";
constexpr std::string_view kErrorLabel = "HIBA: ";
constexpr std::string_view kInstalledLabel = "Telep\xEDt\xE9s: ";
constexpr std::string_view kAuthorLabel = "K\xE9sz\xEDtette: ";

static_assert(kStars.size() == 45 && kBanner.size() == kStars.size());

// The log's texts of ours (the uninstall's labels, why a package was not
// written), from the table of Hungarian texts, in Windows-1250 on every
// system. Made once each; the log keeps views of them.
std::string_view LogText(Hu id) {
  static std::map<Hu, std::string> texts;
  auto [at, made] = texts.try_emplace(id);
  if (made && !zipcore::Cp1250FromUtf8(OwnTextUtf8(id), &at->second)) at->second = OwnTextUtf8(id);
  return at->second;
}

std::string Field(std::string_view label, std::string_view value) {
  std::string s(label);
  s.append(value);
  return s;
}

}  // namespace

void InstallLog::Create(const std::string& path) {
  path_ = path;
  offset_ = 0;
  // Opened without emptying it, so that a log held by another process keeps
  // its contents; emptied once it is ours. A translation pack is unpacked
  // into the target folder and may bring a file of the log's name: a link
  // is never followed (it could lead to any file, or create one anywhere),
  // and a file that has another name as well (a hard link) or is no regular
  // file is refused before it is locked or emptied.
  if (!file_.Open(path, zipcore::File::Mode::kCreate, zipcore::File::Link::kRefuse)) {
    ThrowIoError(file_.error(), path);
  }
  Claim(file_, path);
  uint64_t size = 0;
  if (!file_.Size(&size) || (size != 0 && !file_.Truncate(0))) ThrowIoError(file_.error(), path);
}

void InstallLog::CheckCreate(const std::string& path) {
  zipcore::File file;
  if (file.Open(path, zipcore::File::Mode::kReadWrite, zipcore::File::Link::kRefuse)) {
    Claim(file, path);
    return;  // closing it lets it go
  }
  int err = file.error();
  if (!zipcore::IsNotFound(err) || !zipcore::MayCreateIn(zipcore::FolderOf(path), &err)) ThrowIoError(err, path);
}

void InstallLog::Claim(zipcore::File& file, const std::string& path) {
  zipcore::PathInfo info;
  if (!zipcore::StatFile(file, &info)) {
    file.Close();
    ThrowIoError(zipcore::IoErrorCode(), path);
  }
  if (info.kind != zipcore::EntryKind::kFile || info.links != 1) {
    file.Close();
    throw EInOutError(kAccessDenied, path);
  }
  if (!file.TryLockExclusive()) {
    int err = file.error();
    file.Close();
    if (IsLockHeldElsewhere(err)) throw EInOutError(kSharingViolation, path);
    ThrowIoError(err, path);
  }
}

void InstallLog::WriteLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.append("\r\n");
  }
  WriteText(text);
}

void InstallLog::WriteText(const std::string& text) {
  if (!file_.WriteAt(offset_, text.data(), text.size())) ThrowIoError(file_.error(), path_);
  offset_ += text.size();
}

std::vector<InstallLog::EntryLine> InstallLog::EntryLines(Entry entry, const std::string& path) {
  switch (entry) {
    case Entry::kPackageSelected: return {{}, {kPackageLabel, path}, {}};
    case Entry::kPackageMissing: return {{}, {kErrorLabel, path}, {}};
    case Entry::kFileInstalled: return {{kInstalledLabel, path}};
    case Entry::kFileFailed: return {{kErrorLabel, path}};
    case Entry::kPackageRestored: return {{}, {LogText(Hu::kLogRestored), path}, {}};
    case Entry::kPackageUntouched: return {{}, {LogText(Hu::kLogUntouched), path}, {}};
    case Entry::kPackageHeld: return {{}, {kErrorLabel, path}, {LogText(Hu::kLogHeld), {}}, {}};
  }
  return {};
}

void InstallLog::WriteEntry(Entry entry, const std::string& path) {
  std::string text;
  for (const EntryLine& line : EntryLines(entry, path)) {
    text.append(line.label);
    text.append(line.value);
    text.append("\r\n");
  }
  WriteText(text);
}

void InstallLog::WriteHeader(const std::string& source_subdir, const std::string& script_name,
                             const std::string& target_dir) {
  WriteLines({kStars, kBanner, kStars, Field(kScriptLabel, source_subdir + script_name),
              Field(kTargetLabel, target_dir)});
}

void InstallLog::WritePackageSelected(const std::string& package_path) {
  WriteEntry(Entry::kPackageSelected, package_path);
}

void InstallLog::WritePackageMissing(const std::string& package_path) {
  WriteEntry(Entry::kPackageMissing, package_path);
}

void InstallLog::WritePackageRestored(const std::string& package_path) {
  WriteEntry(Entry::kPackageRestored, package_path);
}

void InstallLog::WritePackageUntouched(const std::string& package_path) {
  WriteEntry(Entry::kPackageUntouched, package_path);
}

void InstallLog::WritePackageHeld(const std::string& package_path) { WriteEntry(Entry::kPackageHeld, package_path); }

void InstallLog::WriteFileInstalled(const std::string& path) { WriteEntry(Entry::kFileInstalled, path); }

void InstallLog::WriteFileFailed(const std::string& path) { WriteEntry(Entry::kFileFailed, path); }

void InstallLog::WriteFooter() { WriteLines({kStars, Field(kAuthorLabel, kAuthorCredit)}); }

void InstallLog::RewindTo(uint64_t position) {
  if (!file_.Truncate(position)) ThrowIoError(file_.error(), path_);
  offset_ = position;
}

void InstallLog::Close() {
  if (!file_.Close()) ThrowIoError(file_.error(), path_);
}
