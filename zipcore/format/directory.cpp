#include "directory.h"

#include <algorithm>
#include <cstring>

#include "entry_names.h"

namespace zipcore {
namespace {

// The file's bytes from where the directory starts, read into one buffer in
// as few reads as the file allows: normally one, of the directory's size.
// Records that run past the recorded size are read on, up to the file's end.
class DirectoryBytes {
 public:
  DirectoryBytes(ReaderAt& file, uint64_t start, ByteBuffer* buf) : file_(file), start_(start), buf_(buf) {}

  // Makes bytes [0, n) of the buffer available. *have is false when the file
  // ends first; false is returned when the system refuses a read.
  bool Ensure(size_t n, size_t hint, bool* have) {
    while (n > buf_->size() && !eof_) {
      size_t old = buf_->size();
      size_t want = std::max({n, hint, old * 2, size_t{1} << 16});
      buf_->resize(want);
      size_t got = 0;
      bool ok = file_.ReadSome(start_ + old, buf_->data() + old, want - old, &got);
      buf_->resize(old + got);
      if (!ok) return false;
      eof_ = old + got < want;
    }
    *have = n <= buf_->size();
    return true;
  }

 private:
  ReaderAt& file_;
  uint64_t start_;
  ByteBuffer* buf_;
  bool eof_ = false;
};

// Finds the end record in the file's tail. Prefers a record whose comment
// ends exactly at the end of the file; otherwise takes the last plausible one
// (bytes then follow it).
ReadError FindEnd(ReaderAt& file, Directory* dir) {
  uint64_t size = dir->file_size;
  size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, kMaxEndSearch));
  std::vector<uint8_t> tail(tail_len);
  uint64_t tail_start = size - tail_len;
  if (!file.ReadAt(tail_start, tail.data(), tail_len)) return file.error() ? ReadError::kIo : ReadError::kNotZip;

  int64_t found = -1;
  for (int64_t i = static_cast<int64_t>(tail_len) - static_cast<int64_t>(kEndFixed); i >= 0; --i) {
    const uint8_t* p = tail.data() + i;
    if (SignatureAt(p) != kEndSig) continue;
    size_t comment_len = static_cast<size_t>(p[20] | p[21] << 8);
    size_t end = static_cast<size_t>(i) + kEndFixed + comment_len;
    if (end == tail_len) {
      found = i;
      break;
    }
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
  return ReadError::kNone;
}

// Reads the zip64 end record when a locator precedes the end record, and
// takes its values. The record is looked for where the locator says, then
// right before the locator (a package with bytes in front of it).
ReadError FindZip64End(ReaderAt& file, Directory* dir) {
  if (dir->end_offset < kZip64LocatorLen + kZip64EndFixed) return ReadError::kNone;
  const uint64_t locator_at = dir->end_offset - kZip64LocatorLen;
  uint8_t loc[kZip64LocatorLen];
  if (!file.ReadAt(locator_at, loc, sizeof loc)) return file.error() ? ReadError::kIo : ReadError::kNone;
  ByteReader l(loc, sizeof loc);
  if (l.U32() != kZip64LocatorSig) return ReadError::kNone;
  dir->zip64 = true;
  uint32_t end_disk = l.U32();
  uint64_t recorded_at = l.U64();
  uint32_t disks = l.U32();

  uint8_t rec[kZip64EndFixed];
  auto read_at = [&](uint64_t at) {
    return at + kZip64EndFixed <= locator_at && file.ReadAt(at, rec, sizeof rec) &&
           ByteReader(rec, 4).U32() == kZip64EndSig;
  };
  uint64_t at = recorded_at;
  if (!read_at(at)) {
    if (file.error()) return ReadError::kIo;
    at = locator_at - kZip64EndFixed;
    if (!read_at(at)) return file.error() ? ReadError::kIo : ReadError::kZip64;
  }
  ByteReader r(rec, sizeof rec);
  r.U32();
  uint64_t record_size = r.U64();
  EndRecord& e = dir->end;
  e.zip64 = true;
  e.zip64_made = r.U16();
  e.zip64_needed = r.U16();
  e.disk = r.U32();
  e.cd_disk = r.U32();
  e.disk_entries = r.U64();
  e.total_entries = r.U64();
  e.cd_size = r.U64();
  e.cd_offset = r.U64();
  if (record_size < kZip64EndFixed - 12) return ReadError::kZip64;
  // A spanned package: its parts are elsewhere.
  if (disks > 1 || end_disk != 0) e.disk = std::max<uint32_t>(e.disk, 1);
  dir->zip64_end = at;
  dir->zip64_misplaced = at != recorded_at || record_size > locator_at - at - 12 ||
                         at + 12 + record_size != locator_at;
  return ReadError::kNone;
}

// Takes the values a central record's zip64 extra field holds for the
// fields that read 0xFFFFFFFF. False when one is missing: in a classic
// package the field's value then stands as it reads.
bool ApplyZip64Extra(std::string_view extra, CentralEntry* e) {
  std::string_view zip64 = FindZip64Extra(extra);
  // The 32-bit fields as read, before any takes its value.
  const auto usize = static_cast<uint32_t>(e->uncompressed_size);
  const auto csize = static_cast<uint32_t>(e->compressed_size);
  bool all = true;
  auto take = [&](Zip64Value value, uint64_t* field) {
    if (*field == kZip64Marker && !ReadZip64Value(zip64, value, usize, csize, field)) all = false;
  };
  take(Zip64Value::kUncompressed, &e->uncompressed_size);
  take(Zip64Value::kCompressed, &e->compressed_size);
  take(Zip64Value::kOffset, &e->local_offset);
  return all;
}

// A central record's fixed part (kCentralFixed bytes). False when it does not
// start with its signature.
bool DecodeFixed(const uint8_t* p, CentralEntry* e, uint16_t* comment_length) {
  ByteReader r(p, kCentralFixed);
  if (r.U32() != kCentralSig) return false;
  r.Skip(4);  // version made by, version needed
  e->flags = r.U16();
  e->method = r.U16();
  r.Skip(4);  // time, date
  e->crc32 = r.U32();
  e->compressed_size = r.U32();
  e->uncompressed_size = r.U32();
  e->name_length = r.U16();
  e->extra_length = r.U16();
  *comment_length = r.U16();
  r.Skip(8);  // disk, internal and external attributes
  e->local_offset = r.U32();
  return true;
}

// A package's bytes from `at` to its end, held in memory, read as the file.
class Image final : public ReaderAt {
 public:
  Image(const uint8_t* bytes, size_t n, uint64_t at) : bytes_(bytes), n_(n), at_(at) {}
  bool Size(uint64_t* size) override {
    *size = at_ + n_;
    return true;
  }
  bool ReadAt(uint64_t offset, void* buf, size_t n) override {
    size_t got = 0;
    return ReadSome(offset, buf, n, &got) && got == n;
  }
  bool ReadSome(uint64_t offset, void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (offset < at_) return false;
    if (offset - at_ >= n_) return true;
    *got = static_cast<size_t>(std::min<uint64_t>(n, n_ - (offset - at_)));
    std::memcpy(buf, bytes_ + (offset - at_), *got);
    return true;
  }
  int error() const override { return 0; }

 private:
  const uint8_t* bytes_;
  size_t n_;
  uint64_t at_;
};

ReadError Read(ReaderAt& file, Directory* dir, const std::function<void()>& per_entry) {
  *dir = Directory{};
  if (!file.Size(&dir->file_size)) return ReadError::kIo;
  if (dir->file_size < kEndFixed) return ReadError::kNotZip;
  if (ReadError err = FindEnd(file, dir); err != ReadError::kNone) return err;
  if (ReadError err = FindZip64End(file, dir); err != ReadError::kNone) return err;
  if (!dir->zip64 && dir->file_size > kMaxArchiveSize) return ReadError::kNotZip;

  uint64_t directory_end = dir->zip64 ? dir->zip64_end : dir->end_offset;
  if (dir->end.cd_size > directory_end) return ReadError::kSeek;
  dir->cd_start = directory_end - dir->end.cd_size;
  // Central records are found by 32-bit offsets into the bytes read.
  const uint64_t span = dir->end_offset - dir->cd_start;
  if (span > UINT32_MAX) return ReadError::kZip64;

  DirectoryBytes in(file, dir->cd_start, &dir->raw);
  // The directory and the end records behind it, in one read; a size claim
  // is not trusted beyond 256 MiB (records past that are read as they come).
  const size_t expected = static_cast<size_t>(std::min<uint64_t>(span + kEndFixed, 256u << 20));
  // Room beyond what is read for what an add puts in (ApplyLine), which
  // then grows neither buffer: untouched memory costs nothing.
  dir->raw.reserve(expected + expected / 16 + (size_t{64} << 10));
  dir->entries.reserve(static_cast<size_t>(std::min<uint64_t>(dir->end.total_entries, span / kCentralFixed + 1)) +
                       1024);
  size_t pos = 0;
  bool have = false;
  for (uint64_t i = 0; i < dir->end.total_entries; ++i) {
    if (!in.Ensure(pos + kCentralFixed, expected, &have)) return ReadError::kIo;
    if (!have) return ReadError::kHeaderRead;
    CentralEntry e;
    uint16_t comment_length = 0;
    if (!DecodeFixed(dir->raw.data() + pos, &e, &comment_length)) return ReadError::kHeaderSignature;
    e.raw_offset = static_cast<uint32_t>(pos);

    size_t name_end = pos + kCentralFixed + e.name_length;
    size_t extra_end = name_end + e.extra_length;
    size_t end = extra_end + comment_length;
    if (end > UINT32_MAX) return ReadError::kZip64;
    if (!in.Ensure(end, expected, &have)) return ReadError::kIo;
    if (!have) {
      if (dir->raw.size() < name_end) return ReadError::kNameRead;
      return dir->raw.size() < extra_end ? ReadError::kHeaderRead : ReadError::kCommentRead;
    }
    if (e.compressed_size == kZip64Marker || e.uncompressed_size == kZip64Marker || e.local_offset == kZip64Marker) {
      std::string_view extra(reinterpret_cast<const char*>(dir->raw.data()) + name_end, e.extra_length);
      if (!ApplyZip64Extra(extra, &e) && dir->zip64) return ReadError::kZip64;
    }
    e.raw_length = static_cast<uint32_t>(end - pos);
    e.key_hash = AsciiKeyHash({reinterpret_cast<const char*>(dir->raw.data()) + pos + kCentralFixed, e.name_length});
    dir->entries.push_back(e);
    dir->Cover(e);
    pos = end;
    if (per_entry) per_entry();
  }
  // Keep the bytes up to the end record too, when the file has them.
  if (!in.Ensure(span, expected, &have)) return ReadError::kIo;
  dir->raw.resize(std::max<size_t>(pos, have ? static_cast<size_t>(span) : pos));
  uint64_t directory_bytes = directory_end - dir->cd_start;
  if (pos < directory_bytes) dir->uncounted = directory_bytes - pos;
  return ReadError::kNone;
}

}  // namespace

ReadError ReadDirectory(ReaderAt& file, Directory* dir, const std::function<void()>& per_entry) {
  return Read(file, dir, per_entry);
}

ReadError ReadDirectoryImage(const uint8_t* bytes, size_t n, uint64_t at, Directory* dir) {
  Image image(bytes, n, at);
  return Read(image, dir, {});
}

EndRecord EndRecordAfter(const Directory& dir, uint64_t entries, uint64_t cd_size, uint64_t cd_offset,
                         const std::string& comment) {
  EndRecord end;
  end.disk_entries = end.total_entries = entries;
  end.cd_size = cd_size;
  end.cd_offset = cd_offset;
  end.comment = comment;
  end.zip64 = dir.zip64;
  if (dir.zip64) {
    end.zip64_made = dir.end.zip64_made;
    end.zip64_needed = std::max(dir.end.zip64_needed, kVersionZip64);
  }
  return end;
}

bool DecodeCentralRecord(const uint8_t* p, size_t n, bool zip64, CentralEntry* e) {
  uint16_t comment_length = 0;
  if (n < kCentralFixed || !DecodeFixed(p, e, &comment_length)) return false;
  if (kCentralFixed + size_t{e->name_length} + e->extra_length + comment_length != n) return false;
  std::string_view extra(reinterpret_cast<const char*>(p) + kCentralFixed + e->name_length, e->extra_length);
  if ((e->compressed_size == kZip64Marker || e->uncompressed_size == kZip64Marker ||
       e->local_offset == kZip64Marker) && !ApplyZip64Extra(extra, e) && zip64) {
    return false;
  }
  e->raw_length = static_cast<uint32_t>(n);
  e->key_hash = AsciiKeyHash({reinterpret_cast<const char*>(p) + kCentralFixed, e->name_length});
  return true;
}

}  // namespace zipcore
