#include "install_log.h"

#include <map>
#include <optional>
#include <variant>

#include "io_error.h"
#include "names.h"
#include "os.h"
#include "own_text.h"

namespace {

// The fixed texts of the header and the footer, in Windows-1250.
constexpr std::string_view kStars = "*********************************************";
constexpr std::string_view kBanner = "    QUILL MARSH TEAM - TELEP\xCDT\xD5 - LOG FILE   ";
constexpr std::string_view kScriptLabel = "Forr\xE1s script: ";
constexpr std::string_view kTargetLabel = "C\xE9lk\xF6nyvt\xE1r: ";
constexpr std::string_view kAuthorLabel = "K\xE9sz\xEDtette: ";

static_assert(kStars.size() == 45 && kBanner.size() == kStars.size());

// The entries' forms: the label before the path (one of the log's fixed
// texts, in Windows-1250, or one of ours from the table of Hungarian texts;
// none for an entry that writes nothing), whether empty lines frame the
// entry (a package's do), and the line of why after it.
struct EntryForm {
  LogEntry entry;
  std::variant<std::monostate, std::string_view, Hu> label;
  bool framed;
  std::optional<Hu> why;
};
constexpr std::string_view kErrorLabel = "HIBA: ";  // a failed line's, a missing or held package's
constexpr EntryForm kEntryForms[] = {
    {LogEntry::kNone, std::monostate(), false, std::nullopt},
    {LogEntry::kPackageRepeated, std::monostate(), false, std::nullopt},
    {LogEntry::kPackageSelected, "Csomagf\xE1jl: ", true, std::nullopt},
    {LogEntry::kPackageMissing, kErrorLabel, true, std::nullopt},
    {LogEntry::kFileInstalled, "Telep\xEDt\xE9s: ", false, std::nullopt},
    {LogEntry::kFileFailed, kErrorLabel, false, std::nullopt},
    {LogEntry::kPackageRestored, Hu::kLogRestored, true, std::nullopt},
    {LogEntry::kPackageUntouched, Hu::kLogUntouched, true, std::nullopt},
    {LogEntry::kPackageHeld, kErrorLabel, true, Hu::kLogHeld},
};
constexpr bool InEnumOrder() {
  for (size_t i = 0; i < std::size(kEntryForms); ++i) {
    if (kEntryForms[i].entry != static_cast<LogEntry>(i)) return false;
  }
  return true;
}
static_assert(InEnumOrder() && std::size(kEntryForms) == static_cast<size_t>(LogEntry::kPackageHeld) + 1);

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

std::vector<InstallLog::EntryLine> InstallLog::EntryLines(LogEntry entry, const std::string& path) {
  const EntryForm& form = kEntryForms[static_cast<size_t>(entry)];
  if (std::holds_alternative<std::monostate>(form.label)) return {};
  std::vector<EntryLine> lines;
  if (form.framed) lines.emplace_back();
  if (const Hu* own = std::get_if<Hu>(&form.label)) {
    lines.push_back({LogText(*own), path});
  } else {
    lines.push_back({std::get<std::string_view>(form.label), path});
  }
  if (form.why) lines.push_back({LogText(*form.why), {}});
  if (form.framed) lines.emplace_back();
  return lines;
}

void InstallLog::WriteEntry(LogEntry entry, const std::string& path) {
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

void InstallLog::WriteFooter() { WriteLines({kStars, Field(kAuthorLabel, kAuthorCredit)}); }

void InstallLog::RewindTo(uint64_t position) {
  if (!file_.Truncate(position)) ThrowIoError(file_.error(), path_);
  offset_ = position;
}

void InstallLog::Close() {
  if (!file_.Close()) ThrowIoError(file_.error(), path_);
}
