// Writing an add's new entries: local header, data (encrypted when asked),
// descriptor, as the compressor hands the files over in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compressor.h"
#include "find_files.h"
#include "journal.h"
#include "output.h"
#include "reporter.h"
#include "zip_crypto.h"
#include "zip_format.h"

namespace delzip {

inline constexpr size_t kCryptHeaderLen = 12;               // traditional encryption's header
inline constexpr uint16_t kMadeByUnix30 = 3 << 8 | 30;       // "made by": Unix, spec 3.0

// In a zip64 package, a file listed this large or larger gets zip64 sizes in
// its local header (its compressed size is known only once written, and
// with deflate's worst case or the encryption header may pass 4 GiB); a
// smaller one may not grow past this while it is read.
inline constexpr uint64_t kZip64LocalFrom = 0xFFFF0000;

// The size at which a file read for the package is too large: a classic
// package's entries stay below 4 GiB.
inline uint64_t FileSizeLimit(bool zip64, uint64_t listed_size) {
  if (!zip64) return zipcore::kZip64Marker;
  return listed_size >= kZip64LocalFrom ? zipcore::kMaxZip64Size : kZip64LocalFrom;
}

// "UT" extra field with the modification time: local and central forms are
// the same when only the modification time is given.
std::string TimestampExtra(int64_t mtime);

// The DOS date and time an entry gets for a file's modification time: its
// local time, as the system shows the file's.
void DosTimeOf(int64_t mtime, uint16_t* dos_time, uint16_t* dos_date);

// Receives compressed files in order and writes each as a local header, its
// data and, for encrypted entries, a data descriptor. Collects the central
// records of what it wrote. The first local header carries the append's
// mark, when given; no entry's data may hold the mark's magic (see
// zipcore/records/journal.h, P1 and P2): the writer stops at such a file.
class EntryWriter : public CompressSink {
 public:
  // utf8: for each file, whether its name is marked as UTF-8. zip64: the
  // package has zip64 records, so entries may use them. mark: the append's
  // token, or null (a rewrite).
  EntryWriter(Output& out, const std::vector<FoundFile>& files, const std::vector<bool>& utf8, int level,
              std::string password, bool zip64, const Reporter& report, uint64_t total,
              const zipcore::AddToken* mark)
      : out_(out),
        files_(files),
        utf8_(utf8),
        level_(level),
        password_(std::move(password)),
        zip64_(zip64),
        report_(report),
        total_(total),
        mark_(mark) {}

  bool Begin(size_t index) override {
    const FoundFile& f = files_[index];
    current_index_ = index;
    zipcore::EntryRecord e;
    e.version_made = kMadeByUnix30;
    e.name = f.entry_name;
    if (utf8_[index]) e.flags |= zipcore::kFlagUtf8;
    if (!password_.empty()) e.flags |= zipcore::kFlagEncrypted | zipcore::kFlagDescriptor;
    DosTimeOf(f.mtime, &e.mod_time, &e.mod_date);
    e.local_extra = e.central_extra = TimestampExtra(f.mtime);
    if (mark_ != nullptr && written_.empty()) e.local_extra += zipcore::AddMarkExtra(*mark_);
    e.external_attr = (f.mode & 0xFFFFu) << 16;
    e.local_offset = out_.pos();
    e.zip64_local = zip64_ && f.size >= kZip64LocalFrom;
    current_ = std::move(e);
    written_of_current_ = 0;
    std::vector<uint8_t> header;
    zipcore::ByteWriter w(&header);
    zipcore::WriteLocalHeader(w, current_);
    if (!out_.Write(header)) return false;
    return StartData() && report_.Progress(done_, total_);
  }

  bool Data(const uint8_t* data, size_t size) override {
    written_of_current_ += size;
    done_ = std::max(done_, finished_ + std::min(written_of_current_, files_[current_index_].size));
    if (crypto_) {
      scratch_.assign(data, data + size);
      crypto_->Encrypt(scratch_.data(), size);
      data = scratch_.data();
    }
    return Scanned(data, size) && out_.Write(data, size) && report_.Progress(done_, total_);
  }

  bool Restart(size_t) override {
    written_of_current_ = 0;
    return out_.Rewind(header_end_) && StartData();
  }

  bool End(size_t, const FileResult& r) override {
    zipcore::EntryRecord& e = current_;
    e.method = r.method;
    if (r.method == zipcore::kMethodDeflate) e.flags |= DeflateFlags();
    e.crc32 = r.crc32;
    e.compressed_size = r.compressed_size + (crypto_ ? kCryptHeaderLen : 0);
    e.uncompressed_size = r.uncompressed_size;
    e.version_needed = zipcore::NeedsZip64(e)                                  ? zipcore::kVersionZip64
                       : (r.method == zipcore::kMethodDeflate || crypto_) ? 20
                                                                           : 10;

    zipcore::EntryRecord local = e;  // with a descriptor, the sizes follow the data
    if (crypto_) {
      local.crc32 = 0;
      local.compressed_size = local.uncompressed_size = 0;
    }
    std::vector<uint8_t> header;
    zipcore::ByteWriter w(&header);
    zipcore::WriteLocalHeader(w, local);
    if (!out_.Patch(e.local_offset, header)) return false;
    if (crypto_) {
      std::vector<uint8_t> d;
      zipcore::ByteWriter dw(&d);
      zipcore::WriteDescriptor(dw, e);
      if (!out_.Write(d)) return false;
    }
    written_.push_back(std::move(e));
    finished_ += files_[current_index_].size;
    done_ = finished_;
    return true;
  }

  std::vector<zipcore::EntryRecord>& written() { return written_; }

  // The file whose data held the mark's magic, when that stopped the writer.
  const FoundFile* marked_file() const { return marked_ ? &files_[current_index_] : nullptr; }

 private:
  // Writes what starts the data: the encryption header, when encrypting.
  bool StartData() {
    header_end_ = out_.pos();
    scanner_.Reset();
    if (password_.empty()) return true;
    crypto_.emplace(password_);
    auto h = crypto_->Header(static_cast<uint8_t>(current_.mod_time >> 8));
    return Scanned(h.data(), h.size()) && out_.Write(h.data(), h.size());
  }

  bool Scanned(const uint8_t* data, size_t size) {
    marked_ = !scanner_.Feed(data, size);
    return !marked_;
  }

  // Bits 1 and 2 tell readers how hard deflate tried.
  uint16_t DeflateFlags() const { return level_ >= 8 ? 0x2 : level_ <= 2 ? 0x6 : 0; }

  Output& out_;
  const std::vector<FoundFile>& files_;
  const std::vector<bool>& utf8_;
  int level_;
  std::string password_;
  bool zip64_;
  const Reporter& report_;
  uint64_t total_;
  const zipcore::AddToken* mark_;
  zipcore::AddMarkScanner scanner_;
  bool marked_ = false;
  size_t current_index_ = 0;
  // Progress counts the files' own bytes: those of the files written, and
  // of the current file as many as have been written of it (compressed,
  // they run short of its size; the file's end makes up the rest). It never
  // goes back, not even when a file that did not shrink is written again
  // stored.
  uint64_t done_ = 0;
  uint64_t finished_ = 0;            // sizes of the files written
  uint64_t written_of_current_ = 0;  // its bytes written so far
  zipcore::EntryRecord current_;
  uint64_t header_end_ = 0;
  std::optional<ZipCrypto> crypto_;
  std::vector<uint8_t> scratch_;
  std::vector<zipcore::EntryRecord> written_;
};

}  // namespace delzip
