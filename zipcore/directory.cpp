/*
 * Loads a zip archive's central directory by working from the end of the file. ReadDirectory gets
 * the file size, has FindEnd locate and decode the end record in the tail, and computes the
 * directory's start from that record's position. It then pulls entries in order through
 * SequentialReader, appending their bytes to raw and a decoded CentralEntry to entries. FindEnd
 * depends on file_size having been set and range-checked first.
 */
#include "directory.h"

#include <algorithm>
#include <cstring>

namespace zipcore {
namespace {

// Sequential reads over a file from a start offset, through a buffer.
class SequentialReader {
 public:
  SequentialReader(File& file, uint64_t offset) : file_(file), offset_(offset) {}

  // Appends up to n bytes to out; false on a system error. *got says how
  // many arrived (fewer at the end of the file).
  bool Read(size_t n, std::vector<uint8_t>* out, size_t* got) {
    *got = 0;
    // One request may span refills: with 46 bytes wanted and 10 left in the buffer, the first pass
    // takes 10, the next refills and takes 36.
    while (*got < n) {
      if (pos_ == len_) {
        pos_ = 0;
        if (!file_.ReadSome(offset_, buf_.data(), buf_.size(), &len_)) return false;
        offset_ += len_;
        // An empty refill means end of file, which is not an error here; the caller compares *got
        // with what it asked for.
        if (len_ == 0) return true;
      }
      size_t take = std::min(n - *got, len_ - pos_);
      out->insert(out->end(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
      pos_ += take;
      *got += take;
    }
    return true;
  }

 private:
  File& file_;
  uint64_t offset_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 16);
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Finds the end record in the file's tail. Prefers a record whose comment
// ends exactly at the end of the file; otherwise takes the last plausible one
// (bytes then follow it).
ReadError FindEnd(File& file, Directory* dir) {
  uint64_t size = dir->file_size;
  size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, kMaxEndSearch));
  std::vector<uint8_t> tail(tail_len);
  uint64_t tail_start = size - tail_len;
  if (!file.ReadAt(tail_start, tail.data(), tail_len)) return file.error() ? ReadError::kIo : ReadError::kNotZip;

  int64_t found = -1;
  // The index is signed so that the scan can step below 0 and stop. Starting kEndFixed before the
  // end keeps the fixed fields inside the tail.
  for (int64_t i = static_cast<int64_t>(tail_len) - static_cast<int64_t>(kEndFixed); i >= 0; --i) {
    const uint8_t* p = tail.data() + i;
    if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6) continue;
    size_t comment_len = static_cast<size_t>(p[20] | p[21] << 8);
    size_t end = static_cast<size_t>(i) + kEndFixed + comment_len;
    if (end == tail_len) {
      found = i;
      break;
    }
    // The scan runs backwards, so the first candidate kept is the one nearest the end. A record
    // whose comment would run past the end is ignored.
    if (end < tail_len && found < 0) found = i;
  }
  if (found < 0) return ReadError::kNotZip;

  ByteReader r(tail.data() + found, tail_len - static_cast<size_t>(found));
  r.U32();
  EndRecord& e = dir->end;
  e.disk = r.U16();
  e.cd_disk = r.U16();
  e.disk_entries = r.U16();
  e.total_entries = r.U16();
  e.cd_size = r.U32();
  e.cd_offset = r.U32();
  uint16_t comment_len = r.U16();
  e.comment = std::string(r.Bytes(comment_len));
  dir->end_offset = tail_start + static_cast<uint64_t>(found);
  if (found >= static_cast<int64_t>(kZip64LocatorLen)) {
    const uint8_t* l = tail.data() + found - kZip64LocatorLen;
    dir->zip64 = l[0] == 'P' && l[1] == 'K' && l[2] == 6 && l[3] == 7;
  }
  return ReadError::kNone;
}

}  // namespace

ReadError ReadDirectory(File& file, Directory* dir, const std::function<void()>& per_entry) {
  *dir = Directory{};
  if (!file.Size(&dir->file_size)) return ReadError::kIo;
  if (dir->file_size < kEndFixed || dir->file_size > kMaxArchiveSize) return ReadError::kNotZip;
  if (ReadError err = FindEnd(file, dir); err != ReadError::kNone) return err;

  uint64_t directory_end = dir->end_offset - (dir->zip64 ? kZip64LocatorLen : 0);
  // Must precede the unsigned subtraction below, which would otherwise wrap.
  if (dir->end.cd_size > directory_end) return ReadError::kSeek;
  // Based on where the end record lies, not on cd_offset: without a locator, a record at 10,000
  // and a cd_size of 3,000 give 7,000.
  dir->cd_start = directory_end - dir->end.cd_size;

  SequentialReader in(file, dir->cd_start);
  dir->raw.reserve(std::min<uint32_t>(dir->end.cd_size, 16u << 20));  // a claim, not a promise
  dir->entries.reserve(dir->end.total_entries);
  size_t got = 0;
  for (unsigned i = 0; i < dir->end.total_entries; ++i) {
    size_t start = dir->raw.size();
    if (!in.Read(kCentralFixed, &dir->raw, &got)) return ReadError::kIo;
    if (got < kCentralFixed) return ReadError::kHeaderRead;
    // This reader points into raw, which the next Read may reallocate, so all fixed fields are
    // copied out before the name is appended.
    ByteReader r(dir->raw.data() + start, kCentralFixed);
    if (r.U32() != kCentralSig) return ReadError::kHeaderSignature;
    CentralEntry e;
    e.raw_offset = static_cast<uint32_t>(start);
    r.Skip(4);  // version made by, version needed
    e.flags = r.U16();
    e.method = r.U16();
    r.Skip(4);  // time, date
    e.crc32 = r.U32();
    e.compressed_size = r.U32();
    e.uncompressed_size = r.U32();
    e.name_length = r.U16();
    e.extra_length = r.U16();
    uint16_t comment_length = r.U16();
    r.Skip(8);  // disk, internal and external attributes
    e.local_offset = r.U32();

    if (!in.Read(e.name_length, &dir->raw, &got)) return ReadError::kIo;
    if (got < e.name_length) return ReadError::kNameRead;
    if (!in.Read(e.extra_length, &dir->raw, &got)) return ReadError::kIo;
    if (got < e.extra_length) return ReadError::kHeaderRead;
    if (!in.Read(comment_length, &dir->raw, &got)) return ReadError::kIo;
    if (got < comment_length) return ReadError::kCommentRead;
    // Covers the fixed part, name, extra field and comment: 46 + 8 + 0 + 0 bytes give 54, and the
    // next entry starts there.
    e.raw_length = static_cast<uint32_t>(dir->raw.size() - start);
    dir->entries.push_back(e);
    if (per_entry) per_entry();
  }
  return ReadError::kNone;
}

}  // namespace zipcore
