// The add transaction: find the files, then write them as one change set.
//
// An add never rewrites the package in the common case. It appends the new
// entries after the last byte the package has, then a new central directory
// (the untouched entries' central records copied byte for byte, replaced
// ones left out) and a new end record. The old directory and the data of
// replaced entries stay behind as unused space, which readers never look at
// because nothing points to it. An undo record beside the package, flushed
// before the first byte is appended, lets the next opener cut the package
// back if the add is interrupted (see zipcore/journal.h), so the package is
// always either as it was before the add or as it is after it.
//
// When the unused space would pass half of the package, or when the package
// does not exist yet, the add writes the whole package to a temporary file
// instead and renames it over the package, which is atomic.
#include "add.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compressor.h"
#include "directory.h"
#include "file.h"
#include "find_files.h"
#include "journal.h"
#include "layout.h"
#include "names.h"
#include "os.h"
#include "package_place.h"
#include "zip_crypto.h"
#include "zip_format.h"

namespace delzip {
namespace {

using zipcore::ByteWriter;
using zipcore::CentralEntry;
using zipcore::Directory;
using zipcore::EntryRecord;
using zipcore::File;

constexpr size_t kDescriptorLen = 16;  // signature, CRC-32, sizes
constexpr size_t kCryptHeaderLen = 12;
constexpr size_t kCentralOffsetField = 42;  // local header offset in a central record
constexpr uint16_t kMadeByUnix30 = 3 << 8 | 30;

// Speaks to the caller through its callback.
class Reporter {
 public:
  explicit Reporter(const DZAddRequest& r) : r_(r) {}

  void Error(const std::string& text) const { Send(DZ_CB_ERROR, text.c_str(), 0, 0); }
  // An error that ends the add before it changed anything (or after it was
  // undone): says so once, for every such message.
  void Refusal(const std::string& text) const { Error(text + " The package was not changed."); }
  void Warning(const std::string& text) const { Send(DZ_CB_WARNING, text.c_str(), 0, 0); }
  // False when the caller asks to stop.
  bool Progress(uint64_t done, uint64_t total) const { return Send(DZ_CB_PROGRESS, nullptr, done, total) == 0; }

 private:
  int Send(int kind, const char* text, uint64_t done, uint64_t total) const {
    return r_.callback != nullptr ? r_.callback(r_.callback_ctx, kind, text, done, total) : 0;
  }
  const DZAddRequest& r_;
};

std::string SystemError(int err) { return err != 0 ? zipcore::ErrorText(err) : "unexpected end of file"; }

// Writes sequentially at a growing offset through a buffer; can patch bytes
// already written and move back (to write a file again, stored). Refuses to
// go past the classic format's 4 GiB.
class Output {
 public:
  Output(File& file, uint64_t start) : file_(file), pos_(start), flushed_(start), high_(start) {
    buf_.reserve(kBufferSize);
  }

  bool Write(const void* data, size_t n) {
    if (pos_ + n > zipcore::kMaxArchiveSize) {
      too_large_ = true;
      return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    if (buf_.size() + n > kBufferSize && !Flush()) return false;
    if (n >= kBufferSize) {
      if (!file_.WriteAt(pos_, p, n)) return false;
      pos_ += n;
      flushed_ = pos_;
    } else {
      buf_.insert(buf_.end(), p, p + n);
      pos_ += n;
    }
    high_ = std::max(high_, pos_);
    return true;
  }

  bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }

  bool CopyFrom(File& from, uint64_t offset, uint64_t length);

  // Overwrites bytes written earlier.
  bool Patch(uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (offset >= flushed_) {
      std::copy(bytes.begin(), bytes.end(), buf_.begin() + static_cast<std::ptrdiff_t>(offset - flushed_));
      return true;
    }
    return Flush() && file_.WriteAt(offset, bytes.data(), bytes.size());
  }

  // Moves the write position back; what follows it is written again.
  bool Rewind(uint64_t offset) {
    if (offset >= flushed_) {
      buf_.resize(static_cast<size_t>(offset - flushed_));
    } else {
      if (!Flush()) return false;
      flushed_ = offset;
    }
    pos_ = offset;
    return true;
  }

  bool Flush() {
    if (buf_.empty()) return true;
    if (!file_.WriteAt(flushed_, buf_.data(), buf_.size())) return false;
    flushed_ += buf_.size();
    buf_.clear();
    return true;
  }

  // Flushes and cuts off whatever an earlier, longer pass left beyond pos().
  bool Finish() { return Flush() && (high_ == pos_ || file_.Truncate(pos_)); }

  uint64_t pos() const { return pos_; }
  bool too_large() const { return too_large_; }

 private:
  static constexpr size_t kBufferSize = size_t{8} << 20;  // up to this, an add (entries and directory) is one write
  File& file_;
  std::vector<uint8_t> buf_;
  uint64_t pos_;
  uint64_t flushed_;  // file offset of buf_[0]
  uint64_t high_;     // the furthest any write reached
  bool too_large_ = false;
};

bool IsUtf8NonAscii(std::string_view s) {
  bool non_ascii = false;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    non_ascii |= len > 1;
    i += len;
  }
  return non_ascii;
}

// "UT" extra field with the modification time: local and central forms are
// the same when only the modification time is given.
std::string TimestampExtra(int64_t mtime) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U16(zipcore::kExtraTimestamp);
  w.U16(5);
  b.push_back(1);  // modification time present
  w.U32(static_cast<uint32_t>(mtime));
  return std::string(b.begin(), b.end());
}

// Receives compressed files in order and writes each as a local header, its
// data and, for encrypted entries, a data descriptor. Collects the central
// records of what it wrote.
class EntryWriter : public CompressSink {
 public:
  // utf8: for each file, whether its name is marked as UTF-8.
  EntryWriter(Output& out, const std::vector<FoundFile>& files, const std::vector<bool>& utf8, int level,
              std::string password, const Reporter& report, uint64_t total)
      : out_(out),
        files_(files),
        utf8_(utf8),
        level_(level),
        password_(std::move(password)),
        report_(report),
        total_(total) {}

  bool Begin(size_t index) override {
    const FoundFile& f = files_[index];
    EntryRecord e;
    e.version_made = kMadeByUnix30;
    e.name = f.entry_name;
    if (utf8_[index]) e.flags |= zipcore::kFlagUtf8;
    if (!password_.empty()) e.flags |= zipcore::kFlagEncrypted | zipcore::kFlagDescriptor;
    zipcore::ToDosTime(f.mtime, &e.mod_time, &e.mod_date);
    e.local_extra = e.central_extra = TimestampExtra(f.mtime);
    e.external_attr = (f.mode & 0xFFFFu) << 16;
    e.local_offset = static_cast<uint32_t>(out_.pos());
    current_ = std::move(e);
    std::vector<uint8_t> header;
    ByteWriter w(&header);
    zipcore::WriteLocalHeader(w, current_);
    if (!out_.Write(header)) return false;
    return StartData() && report_.Progress(done_, total_);
  }

  bool Data(const uint8_t* data, size_t size) override {
    done_ += size;
    if (crypto_) {
      scratch_.assign(data, data + size);
      crypto_->Encrypt(scratch_.data(), size);
      data = scratch_.data();
    }
    return out_.Write(data, size) && report_.Progress(done_, total_);
  }

  bool Restart(size_t) override { return out_.Rewind(header_end_) && StartData(); }

  bool End(size_t, const FileResult& r) override {
    EntryRecord& e = current_;
    e.method = r.method;
    e.version_needed = (r.method == zipcore::kMethodDeflate || crypto_) ? 20 : 10;
    if (r.method == zipcore::kMethodDeflate) e.flags |= DeflateFlags();
    e.crc32 = r.crc32;
    e.compressed_size = static_cast<uint32_t>(r.compressed_size + (crypto_ ? kCryptHeaderLen : 0));
    e.uncompressed_size = static_cast<uint32_t>(r.uncompressed_size);

    EntryRecord local = e;  // with a descriptor, the sizes follow the data
    if (crypto_) local.crc32 = local.compressed_size = local.uncompressed_size = 0;
    std::vector<uint8_t> header;
    ByteWriter w(&header);
    zipcore::WriteLocalHeader(w, local);
    if (!out_.Patch(e.local_offset, header)) return false;
    if (crypto_) {
      std::vector<uint8_t> d;
      ByteWriter dw(&d);
      dw.U32(zipcore::kDescriptorSig);
      dw.U32(e.crc32);
      dw.U32(e.compressed_size);
      dw.U32(e.uncompressed_size);
      if (!out_.Write(d)) return false;
    }
    written_.push_back(std::move(e));
    return true;
  }

  std::vector<EntryRecord>& written() { return written_; }

 private:
  // Writes what starts the data: the encryption header, when encrypting.
  bool StartData() {
    header_end_ = out_.pos();
    if (password_.empty()) return true;
    crypto_.emplace(password_);
    auto h = crypto_->Header(static_cast<uint8_t>(current_.mod_time >> 8));
    return out_.Write(h.data(), h.size());
  }

  // Bits 1 and 2 tell readers how hard deflate tried.
  uint16_t DeflateFlags() const { return level_ >= 8 ? 0x2 : level_ <= 2 ? 0x6 : 0; }

  Output& out_;
  const std::vector<FoundFile>& files_;
  const std::vector<bool>& utf8_;
  int level_;
  std::string password_;
  const Reporter& report_;
  uint64_t total_;
  uint64_t done_ = 0;
  EntryRecord current_;
  uint64_t header_end_ = 0;
  std::optional<ZipCrypto> crypto_;
  std::vector<uint8_t> scratch_;
  std::vector<EntryRecord> written_;
};

// What the package holds after the add, before it is written.
struct Plan {
  std::vector<size_t> kept;          // indexes of existing entries that stay, in order
  std::vector<size_t> slot_of_new;   // for each new file: position in `kept` to insert it before
  std::vector<size_t> replaces;      // for each new file: the first entry it replaces, or SIZE_MAX
  uint64_t kept_bytes = 0;           // estimated bytes of the kept entries' local records
};

uint64_t LocalSpanEstimate(const CentralEntry& e) {
  return zipcore::kLocalFixed + e.name_length + e.extra_length + e.compressed_size +
         ((e.flags & zipcore::kFlagDescriptor) ? kDescriptorLen : 0);
}

// The form of an entry name that replacing compares: letter case folded,
// and `\` (which tools on Windows write) read as `/`.
std::string MatchKey(std::string_view name) { return zipcore::FoldCase(zipcore::ToSlashes(name)); }

// Replaced entries (the same name but for letter case and separators) drop
// out; a new file takes the place of the first entry it replaces, other new
// files go last.
Plan MakePlan(const Directory& dir, const std::vector<FoundFile>& files) {
  std::unordered_map<std::string, size_t> new_by_name;
  // Both forms keep a name's length: only names as long as a new one can match.
  std::unordered_set<size_t> new_lengths;
  for (size_t i = 0; i < files.size(); ++i) {
    new_by_name.emplace(MatchKey(files[i].entry_name), i);
    new_lengths.insert(files[i].entry_name.size());
  }
  Plan plan;
  plan.slot_of_new.assign(files.size(), SIZE_MAX);
  plan.replaces.assign(files.size(), SIZE_MAX);
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const CentralEntry& e = dir.entries[i];
    auto it = new_lengths.contains(e.name_length) ? new_by_name.find(MatchKey(dir.Name(e))) : new_by_name.end();
    if (it == new_by_name.end()) {
      plan.kept.push_back(i);
      plan.kept_bytes += LocalSpanEstimate(dir.entries[i]);
    } else if (plan.slot_of_new[it->second] == SIZE_MAX) {
      plan.slot_of_new[it->second] = plan.kept.size();
      plan.replaces[it->second] = i;
    }
  }
  for (size_t& slot : plan.slot_of_new) {
    if (slot == SIZE_MAX) slot = plan.kept.size();
  }
  return plan;
}

// The new central directory and end record. kept_offsets, when given, are
// the kept entries' new local header offsets (after a rewrite).
std::vector<uint8_t> BuildDirectory(const Directory& dir, const Plan& plan, const std::vector<EntryRecord>& added,
                                    const std::vector<uint32_t>* kept_offsets, uint64_t cd_offset,
                                    const std::string& comment) {
  std::vector<uint8_t> out;
  size_t cd_bytes = 0;
  for (size_t k : plan.kept) cd_bytes += dir.entries[k].raw_length;
  out.reserve(cd_bytes + added.size() * 128 + zipcore::kEndFixed + comment.size());
  ByteWriter w(&out);
  size_t next_new = 0;
  std::vector<size_t> order(added.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan.slot_of_new[a] < plan.slot_of_new[b]; });
  auto emit_new_before = [&](size_t slot) {
    while (next_new < order.size() && plan.slot_of_new[order[next_new]] <= slot) {
      zipcore::WriteCentralRecord(w, added[order[next_new++]]);
    }
  };
  for (size_t k = 0; k < plan.kept.size(); ++k) {
    emit_new_before(k);
    const CentralEntry& e = dir.entries[plan.kept[k]];
    size_t at = out.size();
    w.Bytes(dir.raw.data() + e.raw_offset, e.raw_length);
    if (kept_offsets != nullptr) {
      uint32_t off = (*kept_offsets)[k];
      for (size_t b = 0; b < 4; ++b) out[at + kCentralOffsetField + b] = static_cast<uint8_t>(off >> (8 * b));
    }
  }
  emit_new_before(SIZE_MAX);

  zipcore::EndRecord end;
  end.disk_entries = end.total_entries = static_cast<uint16_t>(plan.kept.size() + added.size());
  end.cd_size = static_cast<uint32_t>(out.size());
  end.cd_offset = static_cast<uint32_t>(cd_offset);
  end.comment = comment;
  zipcore::WriteEndRecord(w, end);
  return out;
}

// The state one add works on.
struct Job {
  const DZAddRequest& request;
  const Reporter& report;
  std::string archive;      // the package's path on this system, for messages
  zipcore::PackagePlace place;  // where it lies: every name of it is opened through place.folder
  zipcore::Folder source;   // the root folder the files are read through
  std::vector<FoundFile> files;
  std::vector<bool> utf8_names;  // for each file: its name marked as UTF-8
  std::string comment;
  std::string password;
  uint64_t total_bytes = 0;
};

int FailWrite(const Job& job, int err) {
  job.report.Refusal("Cannot write to " + job.archive + ": " + SystemError(err) + ".");
  return DZ_ERR_ABORT;
}

int FailTooLarge(const Job& job) {
  job.report.Refusal("Adding these files would make " + job.archive +
                     " larger than 4 GiB, more than a zip package can hold.");
  return DZ_ERR_ABORT;
}

// WriteNewEntries' result when the writer stopped the work: a write failed
// (the file's error() tells) or the caller cancelled.
constexpr int kSinkStopped = -100;

// Writes the new files through the compressor. Returns 0, kSinkStopped, or a
// DZ_ERR_* code having said why.
int WriteNewEntries(const Job& job, EntryWriter& writer, const Output& out) {
  std::vector<SourceFile> sources;
  sources.reserve(job.files.size());
  std::string suffixes = job.request.store_suffixes != nullptr ? job.request.store_suffixes : "";
  std::vector<std::string> store;
  for (size_t p = 0; p <= suffixes.size();) {
    size_t colon = std::min(suffixes.find(':', p), suffixes.size());
    if (colon > p) store.push_back(zipcore::FoldCase(std::string_view(suffixes).substr(p, colon - p)));
    p = colon + 1;
  }
  for (const FoundFile& f : job.files) {
    std::string name = zipcore::FoldCase(f.entry_name);
    bool stored = std::any_of(store.begin(), store.end(), [&](const std::string& s) { return name.ends_with(s); });
    sources.push_back({f.path, f.size, stored, &job.source, f.rel});
  }
  // A worker per core, but no more than there are 1 MiB blocks to deflate.
  uint64_t blocks = 0;
  for (const FoundFile& f : job.files) blocks += std::max<uint64_t>(1, (f.size + (1 << 20) - 1) >> 20);
  auto threads = static_cast<unsigned>(std::min<uint64_t>(AvailableCores(), blocks));
  CompressError error;
  if (CompressFiles(sources, std::clamp(job.request.level, 0, 9), threads, writer, &error)) return 0;
  if (out.too_large()) return FailTooLarge(job);
  if (!error.what.empty()) {
    job.report.Refusal(error.what + ".");
    return DZ_ERR_ABORT;
  }
  return kSinkStopped;  // the sink stopped: a write failed or the caller cancelled
}

// Writes the change set at out's position in target: the new entries, then
// the directory and end record. kept_offsets as for BuildDirectory. Returns
// the number of files written, or a DZ_ERR_* code having said why; the
// caller commits or undoes.
int WriteChangeSet(const Job& job, File& target, Output& out, const Directory& dir, const Plan& plan,
                   const std::vector<uint32_t>* kept_offsets) {
  EntryWriter writer(out, job.files, job.utf8_names, job.request.level, job.password, job.report, job.total_bytes);
  int rc = WriteNewEntries(job, writer, out);
  if (rc == kSinkStopped) {
    return target.error() != 0 ? FailWrite(job, target.error()) : DZ_ERR_CANCELLED;
  }
  if (rc != 0) return rc;
  std::vector<uint8_t> cd = BuildDirectory(dir, plan, writer.written(), kept_offsets, out.pos(), job.comment);
  if (!out.Write(cd) || !out.Finish()) {
    return out.too_large() ? FailTooLarge(job) : FailWrite(job, target.error());
  }
  return static_cast<int>(writer.written().size());
}

// Whether the open package is still the file at its name: another program
// may rename a new file (or a link) over the name while an add runs (on
// Windows the share mode prevents that).
bool StillAtName(File& pkg, const zipcore::PackagePlace& place) {
  zipcore::PathInfo open_info, name_info;
  return zipcore::StatFile(pkg, &open_info) && zipcore::StatIn(place.folder, place.leaf, false, &name_info) &&
         name_info.kind == zipcore::EntryKind::kFile && open_info.id == name_info.id;
}

int FailReplaced(Job& job) {
  job.report.Refusal("Cannot write to " + job.archive +
                     ": another program replaced it during the add.");
  return DZ_ERR_ABORT;
}

// What an append leaves behind: the local records of the entries it
// replaces (where no kept entry shares one), the old directory and its end
// record. See zipcore::DeadRecords.
zipcore::DeadRecords DeadRecordsOf(const Directory& dir, const Plan& plan) {
  zipcore::DeadRecords dead;
  std::unordered_set<uint32_t> kept_at;
  for (size_t k : plan.kept) kept_at.insert(dir.entries[k].local_offset);
  for (size_t r : plan.replaces) {
    if (r != SIZE_MAX && !kept_at.contains(dir.entries[r].local_offset)) dead.locals.push_back(dir.entries[r].local_offset);
  }
  std::sort(dead.locals.begin(), dead.locals.end());
  dead.locals.erase(std::unique(dead.locals.begin(), dead.locals.end()), dead.locals.end());
  dead.old_directory = true;
  dead.directory = dir.cd_start;
  dead.end_record = dir.end_offset;
  uint32_t first = UINT32_MAX;
  for (const CentralEntry& e : dir.entries) first = std::min(first, e.local_offset);
  if (!dead.locals.empty() && dead.locals.front() == first) dead.front = first;
  return dead;
}

// Appends in place behind the undo record.
int AppendInPlace(Job& job, File& pkg, const Directory& dir, const Plan& plan, const FrontMove* move) {
  uint64_t orig_size = dir.file_size;
  int err = 0;
  zipcore::DeadRecords dead = DeadRecordsOf(dir, plan);
  std::vector<uint32_t> kept_offsets;
  std::vector<uint8_t> moved;
  if (move != nullptr) {
    // The moved record's old place is dead; the dead records it is copied
    // over need no mark (their bytes come back from the record's head).
    const uint64_t end = move->to + move->overwritten();
    std::erase_if(dead.locals, [&](uint64_t at) { return at >= move->to && at < end; });
    dead.locals.push_back(move->from);
    dead.head_at = move->to;
    dead.head_length = move->overwritten();
    moved.resize(static_cast<size_t>(move->span));
    if (!pkg.ReadAt(move->from, moved.data(), moved.size())) {
      return FailWrite(job, pkg.error() != 0 ? pkg.error() : zipcore::IoErrorCode());
    }
    for (size_t k : plan.kept) kept_offsets.push_back(dir.entries[k].local_offset);
    kept_offsets[move->kept] = static_cast<uint32_t>(move->to);
  }
  if (!zipcore::BeginAppend(job.place, pkg, orig_size, dead, &err)) {
    return FailWrite(job, err);
  }
  // From here on, anything that goes wrong undoes the add from its record.
  auto roll_back = [&](int result) {
    zipcore::Recovery what{};
    int e = 0;
    zipcore::Recover(job.place, pkg, &what, &e);
    // Should that fail, the record stays, and the next opening undoes it.
    return result;
  };

  Output out(pkg, orig_size);
  int added = WriteChangeSet(job, pkg, out, dir, plan, move != nullptr ? &kept_offsets : nullptr);
  if (added < 0) return roll_back(added);
  if (move != nullptr) {
    bool ok = pkg.WriteAt(move->to, moved.data(), moved.size());
    if (ok && move->room > move->span) {
      std::vector<uint8_t> filler = FillerRecord(move->room - move->span);
      ok = pkg.WriteAt(move->to + move->span, filler.data(), filler.size());
    }
    if (!ok) return roll_back(FailWrite(job, pkg.error()));
  }
  if (!zipcore::MarkDeadRecords(pkg, dead)) {
    return roll_back(FailWrite(job, pkg.error()));
  }
  if (!pkg.Sync()) return roll_back(FailWrite(job, pkg.error()));
  // The files went into a file that is no longer the package: the one now at
  // the name is another program's, untouched.
  if (!StillAtName(pkg, job.place)) return roll_back(FailReplaced(job));
  if (!zipcore::EndAppend(job.place, &err)) {
    // The add is complete and durable; only the record could not be removed.
    job.report.Warning("Cannot remove " + zipcore::UndoPathFor(job.archive) + ": " + SystemError(err));
  }
  return added;
}

// Copies a byte range of another file to the output, in the kernel where it
// can, else through one buffer.
bool Output::CopyFrom(File& from, uint64_t offset, uint64_t length) {
  if (pos_ + length > zipcore::kMaxArchiveSize) {
    too_large_ = true;
    return false;
  }
  if (!Flush()) return false;
  while (length > 0) {
    int64_t n = zipcore::CopyInKernel(from, &offset, file_, &pos_, length);
    if (n <= 0) break;  // not supported here, or the source ended: use the buffer
    length -= static_cast<uint64_t>(n);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, kBufferSize)));
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    if (!from.ReadAt(offset, buf.data(), n) || !file_.WriteAt(pos_, buf.data(), n)) return false;
    offset += n;
    length -= n;
    pos_ += n;
  }
  flushed_ = pos_;
  high_ = std::max(high_, pos_);
  return true;
}

// Writes the whole package anew to a temporary file and renames it over the
// package: the bytes before its first entry and the kept entries' local
// records copied as they are, then the new ones. Used for a new package
// (pkg and layout null) and to reclaim unused space.
int Rewrite(Job& job, File* pkg, const Directory& dir, const Plan& plan, const Layout* layout) {
  const zipcore::Folder& folder = job.place.folder;
  std::string temp = zipcore::TempPathFor(job.place.leaf);
  zipcore::RemoveIn(folder, temp);
  File tmp;
  if (!tmp.OpenIn(folder, temp, File::Mode::kCreateNew)) {
    return FailWrite(job, tmp.error());
  }
  auto discard = [&](int result) {
    tmp.Close();
    zipcore::RemoveIn(folder, temp);
    return result;
  };
  // The rewritten package keeps its owner and mode (best effort: an owner
  // change needs rights the user may not have).
  if (pkg != nullptr) zipcore::CopyOwnerAndMode(*pkg, tmp);

  // The kept entries' local records, copied in the order they lie in, with
  // neighbours copied as one range, after the bytes before the first entry.
  std::vector<size_t> by_offset(plan.kept.size());
  for (size_t k = 0; k < plan.kept.size(); ++k) by_offset[k] = k;
  std::sort(by_offset.begin(), by_offset.end(), [&](size_t a, size_t b) {
    return dir.entries[plan.kept[a]].local_offset < dir.entries[plan.kept[b]].local_offset;
  });
  Output out(tmp, 0);
  std::vector<uint32_t> offsets(plan.kept.size());
  // The range of the old package waiting to be copied.
  uint64_t run_start = 0, run_end = layout != nullptr ? layout->prefix : 0;
  auto copy_run = [&] { return run_end == run_start || out.CopyFrom(*pkg, run_start, run_end - run_start); };
  bool copied = true;
  for (size_t i = 0; i < by_offset.size() && copied; ++i) {
    size_t k = by_offset[i];
    uint64_t at = dir.entries[plan.kept[k]].local_offset;
    if (at != run_end) {
      copied = copy_run();
      run_start = run_end = at;
    }
    offsets[k] = static_cast<uint32_t>(out.pos() + (run_end - run_start));
    run_end = at + layout->spans[plan.kept[k]];
  }
  if (!copied || !copy_run()) {
    if (out.too_large()) return discard(FailTooLarge(job));
    int err = pkg->error() != 0 ? pkg->error() : tmp.error();
    return discard(FailWrite(job, err));
  }

  int added = WriteChangeSet(job, tmp, out, dir, plan, &offsets);
  if (added < 0) return discard(added);
  if (!tmp.Sync() || !tmp.Close()) return discard(FailWrite(job, tmp.error()));
  // A new package must not replace one that appeared meanwhile, nor the
  // rewrite one that another program put in the old one's place.
  if (pkg != nullptr && !StillAtName(*pkg, job.place)) return discard(FailReplaced(job));
  int err = 0;
  bool renamed = pkg != nullptr ? zipcore::RenameReplaceIn(folder, temp, job.place.leaf, pkg, &err)
                                : zipcore::RenameNoReplaceIn(folder, temp, job.place.leaf, &err);
  if (!renamed) {
    zipcore::RemoveIn(folder, temp);
    return FailWrite(job, err);
  }
  zipcore::SyncFolder(folder);
  return added;
}

std::string ReadErrorText(zipcore::ReadError e) {
  switch (e) {
    case zipcore::ReadError::kNotZip: return "it is not a zip archive";
    case zipcore::ReadError::kSeek: return "its directory lies outside the file";
    case zipcore::ReadError::kHeaderRead: return "a directory record is cut short";
    case zipcore::ReadError::kHeaderSignature: return "a directory record has a wrong signature";
    case zipcore::ReadError::kNameRead: return "a name in the directory is cut short";
    case zipcore::ReadError::kCommentRead: return "a comment in the directory is cut short";
    case zipcore::ReadError::kIo:
    case zipcore::ReadError::kNone: break;
  }
  return "it cannot be read";
}

// Drops files listed twice under one name (differing only in case: the last
// one wins) and the package itself, should the spec match it.
void DropUnaddable(std::vector<FoundFile>* files, File* pkg) {
  zipcore::PathInfo self;
  bool have_self = pkg != nullptr && zipcore::StatFile(*pkg, &self);
  std::unordered_set<std::string> seen;
  std::vector<FoundFile> kept;
  kept.reserve(files->size());
  for (size_t i = files->size(); i-- > 0;) {
    FoundFile& f = (*files)[i];
    if (have_self && f.id == self.id) continue;
    if (!seen.insert(zipcore::FoldCase(f.entry_name)).second) continue;
    kept.push_back(std::move(f));
  }
  std::reverse(kept.begin(), kept.end());
  *files = std::move(kept);
}

}  // namespace

int AddFiles(const DZAddRequest& request) {
  Reporter report(request);
  if (request.archive == nullptr || request.root_dir == nullptr || request.spec == nullptr) {
    report.Error("The add request is incomplete.");
    return DZ_ERR_STRUCTURE;
  }
  Job job{request, report, zipcore::FullPathOf(zipcore::ResolvePath(request.archive)), {}, {}, {}, {}, {}, {}, 0};
  if (request.comment != nullptr) job.comment.assign(request.comment, request.comment_length);
  if (request.password != nullptr) job.password = request.password;
  if (job.comment.size() > zipcore::kMaxCommentLen) job.comment.resize(zipcore::kMaxCommentLen);

  // Reach the package anew for every add (a name checked when the script
  // selected it may have been swapped since), open and lock it, and finish
  // what an interrupted add left. A file renamed over the name between the
  // opening and the lock is opened anew. The links inside the source folder
  // came with the translation: none of them is followed to a package.
  const std::string guarded = zipcore::RealPath(request.root_dir);
  File pkg;
  bool exists = false;
  for (int attempt = 0;; ++attempt) {
    zipcore::ReachError why = zipcore::ReachError::kNone;
    int err = 0;
    if (!zipcore::ReachPackage(job.archive, guarded, &job.place, &why, &err)) {
      if (why == zipcore::ReachError::kSystem) return FailWrite(job, err);
      report.Refusal("Cannot write to " + job.archive + ": " + zipcore::ReachErrorText(why) + ".");
      return DZ_ERR_ABORT;
    }
    job.archive = job.place.path;
    exists = pkg.OpenIn(job.place.folder, job.place.leaf, File::Mode::kReadWrite);
    if (!exists && !zipcore::IsNotFound(pkg.error())) return FailWrite(job, pkg.error());
    if (exists && !pkg.TryLockExclusive()) {
      report.Error("Cannot write to " + job.archive + ": another program is writing it.");
      return DZ_ERR_ABORT;
    }
    if (!exists || StillAtName(pkg, job.place)) break;
    if (attempt == 3) return FailReplaced(job);
    pkg.Close();
  }
  Directory dir;
  if (exists) {
    zipcore::Recovery what;
    int err = 0;
    if (!zipcore::Recover(job.place, pkg, &what, &err)) return FailWrite(job, err);
    zipcore::ReadError rerr = zipcore::ReadDirectory(pkg, &dir);
    if (rerr == zipcore::ReadError::kIo) return FailWrite(job, pkg.error());
    if (rerr != zipcore::ReadError::kNone) {
      report.Refusal("Cannot update " + job.archive + ": " + ReadErrorText(rerr) + ".");
      return DZ_ERR_STRUCTURE;
    }
    if (dir.miscounted()) {
      report.Refusal("Cannot update " + job.archive + ": its end record counts " + std::to_string(dir.entries.size()) +
                     " entries, but its directory holds " + std::to_string(dir.uncounted) +
                     " bytes more than they take (entries that other programs list).");
      return DZ_ERR_STRUCTURE;
    }
    if (dir.zip64 || dir.end.disk != 0 || dir.end.cd_disk != 0 || dir.structure_mismatch()) {
      report.Refusal("Cannot update " + job.archive +
                     ": it is spanned, uses zip64 records, or its directory is not where its end record says.");
      return DZ_ERR_STRUCTURE;
    }
    // An entry whose record would reach into the directory or past the file
    // is a lie the add would carry on (append) or trip over (rewrite).
    for (const CentralEntry& e : dir.entries) {
      uint64_t end = uint64_t{e.local_offset} + zipcore::kLocalFixed + e.name_length + e.compressed_size;
      if (end > dir.cd_start) {
        report.Refusal("Cannot update " + job.archive + ": its entry " + zipcore::Printable(dir.Name(e)) +
                       " reaches beyond the package's data.");
        return DZ_ERR_STRUCTURE;
      }
    }
  }

  FindOptions options;
  options.dir_names = (request.options & DZ_ADD_DIRNAMES) != 0;
  options.recurse = (request.options & DZ_ADD_RECURSE) != 0;
  options.hidden = (request.options & DZ_ADD_HIDDEN) != 0;
  std::string find_error;
  if (!FindFiles(request.root_dir, request.spec, options, &job.files, &find_error, &job.source)) {
    report.Error(find_error + " Nothing was added.");
    return DZ_ERR_ABORT;
  }
  DropUnaddable(&job.files, exists ? &pkg : nullptr);
  if (job.files.empty()) return 0;

  // Refuse what cannot fit the classic format before writing anything.
  for (const FoundFile& f : job.files) {
    if (f.size > zipcore::kMaxArchiveSize - 1) {
      report.Refusal(f.path + " is 4 GiB or larger: too large for a zip package.");
      return DZ_ERR_ABORT;
    }
    if (f.entry_name.size() > 0xFFFF) {
      report.Refusal("The name " + f.entry_name + " is too long for a zip package.");
      return DZ_ERR_ABORT;
    }
    job.total_bytes += f.size;
  }
  Plan plan = MakePlan(dir, job.files);
  // A replacing file takes the name as the package spells it, which the game
  // may look up byte for byte; a new name is marked UTF-8 when it is that.
  job.utf8_names.resize(job.files.size());
  for (size_t i = 0; i < job.files.size(); ++i) {
    if (plan.replaces[i] == SIZE_MAX) {
      job.utf8_names[i] = IsUtf8NonAscii(job.files[i].entry_name);
    } else {
      const CentralEntry& old = dir.entries[plan.replaces[i]];
      job.files[i].entry_name = dir.Name(old);
      job.utf8_names[i] = (old.flags & zipcore::kFlagUtf8) != 0;
    }
  }
  size_t entries_after = plan.kept.size() + job.files.size();
  if (entries_after > zipcore::kMaxEntries) {
    report.Refusal("Adding these files would give " + job.archive + " " + std::to_string(entries_after) +
                   " entries, more than the 65,535 a zip package can hold.");
    return DZ_ERR_ABORT;
  }

  if (!exists) return Rewrite(job, nullptr, dir, plan, nullptr);
  // Unused space after an append: everything of the old package but the kept
  // entries. Past half of the package, reclaim it, unless the package holds
  // bytes that no entry accounts for: those are kept, and the add appends.
  uint64_t unused_after = dir.file_size - std::min(dir.file_size, plan.kept_bytes);
  uint64_t size_after = dir.file_size + job.total_bytes;
  FrontMove move;
  Front front = PlanFront(pkg, dir, plan.kept, &move);
  if (unused_after > size_after / 2 || front == Front::kNoFit) {
    Layout layout;
    if (MeasureForCompaction(pkg, dir, &layout)) return Rewrite(job, &pkg, dir, plan, &layout);
    if (pkg.error() != 0) return FailWrite(job, pkg.error());
  }
  return AppendInPlace(job, pkg, dir, plan, front == Front::kMove ? &move : nullptr);
}

}  // namespace delzip
