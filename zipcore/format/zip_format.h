// The PKWARE zip records, as named constants and one bounds-checked
// little-endian cursor for each direction.
//
// Layout of a package (offsets are absolute):
//   [local header 30 + name + extra][data][descriptor?] ... repeated
//   [central record 46 + name + extra + comment] ... one per entry
//   [zip64 end record 56 + data][zip64 locator 20]   (zip64 packages only)
//   [end record 22 + comment]
// A classic package has 32-bit offsets and sizes and 16-bit counts. A zip64
// package carries the 64-bit values in its zip64 end record and, for each
// entry whose value does not fit, in a zip64 extra field (tag 1) that holds
// only the values whose 32-bit field reads 0xFFFFFFFF, in the order
// uncompressed size, compressed size, local header offset.
// Unchanged entries are never decoded past what the directory needs: their
// central records are kept as the raw bytes they were read as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace zipcore {

inline constexpr uint32_t kLocalSig = 0x04034b50;        // "PK\3\4"
inline constexpr uint32_t kCentralSig = 0x02014b50;      // "PK\1\2"
inline constexpr uint32_t kEndSig = 0x06054b50;          // "PK\5\6"
inline constexpr uint32_t kDescriptorSig = 0x08074b50;   // "PK\7\8"
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50; // "PK\6\7"
inline constexpr uint32_t kZip64EndSig = 0x06064b50;     // "PK\6\6"

inline constexpr size_t kLocalFixed = 30;       // + name + extra
inline constexpr size_t kCentralFixed = 46;     // + name + extra + comment
// Where a central record keeps the fields CentralEntry leaves out.
inline constexpr size_t kCentralTimeAt = 12;           // MS-DOS time, then date
inline constexpr size_t kCentralExternalAttrAt = 38;
inline constexpr size_t kEndFixed = 22;         // + comment
inline constexpr size_t kZip64LocatorLen = 20;
inline constexpr size_t kZip64EndFixed = 56;    // + extensible data
inline constexpr size_t kMaxCommentLen = 0xFFFF;
inline constexpr size_t kMaxEndSearch = kEndFixed + kMaxCommentLen;

// Limits of the classic format: 32-bit offsets and sizes, 16-bit counts.
inline constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
inline constexpr size_t kMaxEntries = 0xFFFF;
// What a zip64 package may grow to here: far beyond any disk, and small
// enough that no sum of sizes and offsets overflows.
inline constexpr uint64_t kMaxZip64Size = uint64_t{1} << 62;

// A 32-bit (16-bit) field holding this stands for a value in the zip64
// records; a value this large or larger needs them.
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;
inline constexpr uint16_t kExtraZip64 = 0x0001;
inline constexpr uint16_t kVersionZip64 = 45;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDescriptor = 0x0008;  // sizes follow the data
inline constexpr uint16_t kFlagUtf8 = 0x0800;        // name is UTF-8

inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;

inline constexpr uint16_t kExtraTimestamp = 0x5455;  // "UT": Unix mtime

// Reads little-endian fields from a byte range. Every read is checked against
// the end; after a short read ok() stays false and further reads yield 0, so a
// whole record can be read first and checked once.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  uint8_t U8() {
    const uint8_t* p = Take(1);
    return p == nullptr ? 0 : *p;
  }
  uint16_t U16() {
    const uint8_t* p = Take(2);
    return p == nullptr ? 0 : static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t U32() {
    const uint8_t* p = Take(4);
    return p == nullptr ? 0 : static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
  }
  uint64_t U64() {
    uint64_t lo = U32();
    return lo | static_cast<uint64_t>(U32()) << 32;
  }
  std::string_view Bytes(size_t n) {
    const uint8_t* p = Take(n);
    return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), n);
  }
  void Skip(size_t n) { Take(n); }
  bool ok() const { return ok_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

 private:
  // The next n bytes, or null (and ok() false from then on) when fewer remain.
  const uint8_t* Take(size_t n) {
    if (!ok_ || remaining() < n) {
      ok_ = false;
      p_ = end_;
      return nullptr;
    }
    const uint8_t* p = p_;
    p_ += n;
    return p;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// Appends little-endian fields to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(std::string_view s);
  void Bytes(const uint8_t* p, size_t n);

 private:
  std::vector<uint8_t>* out_;
};

// One entry as both of its records describe it. Fields marked "central" live
// only in the central record; the rest appear in the local header too.
struct EntryRecord {
  uint16_t version_made = 0;     // central
  uint16_t version_needed = 20;
  uint16_t flags = 0;
  uint16_t method = kMethodStore;
  uint16_t mod_time = 0;         // MS-DOS time, local
  uint16_t mod_date = 0;         // MS-DOS date, local
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;  // includes the 12-byte encryption header
  uint64_t uncompressed_size = 0;
  uint16_t disk_start = 0;       // central
  uint16_t internal_attr = 0;    // central
  uint32_t external_attr = 0;    // central
  uint64_t local_offset = 0;     // central
  // The local header carries both sizes in a zip64 extra field (its 32-bit
  // fields read 0xFFFFFFFF): for data whose size is known only once written
  // and may reach 4 GiB.
  bool zip64_local = false;
  std::string name;
  std::string local_extra;
  std::string central_extra;
  std::string comment;           // central
};

// The central record gets a zip64 extra field, ahead of central_extra, with
// exactly the values that do not fit their 32-bit fields; the local header
// gets one when zip64_local is set.
void WriteLocalHeader(ByteWriter& w, const EntryRecord& e);     // 30 + name + extra
void WriteCentralRecord(ByteWriter& w, const EntryRecord& e);   // 46 + name + extra + comment
size_t LocalHeaderSize(const EntryRecord& e);
// Whether the entry needs zip64 records: a value does not fit its field.
bool NeedsZip64(const EntryRecord& e);

// A local header's fixed part (kLocalFixed bytes from its signature): the
// fields that say how long its record is and what its data holds.
struct LocalHeader {
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t mod_time = 0;
  uint16_t mod_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed32 = 0;    // 0xFFFFFFFF: the zip64 extra field holds it
  uint32_t uncompressed32 = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  // Where the extra field starts, and the whole header's length, from the
  // header's start.
  uint64_t extra_at() const { return kLocalFixed + uint64_t{name_length}; }
  uint64_t length() const { return extra_at() + extra_length; }
};

// The fields of the kLocalFixed bytes at `fixed`, whatever its first four
// bytes read (LocalHeaderAt says whether they start a local header).
LocalHeader ReadLocalHeader(const uint8_t* fixed);

// The signature the four bytes at `bytes` read as.
uint32_t SignatureAt(const uint8_t* bytes);

// A record an add replaced is marked dead: its signature starts with
// kDeadMark instead of "PK", so no reader finds it. A reader that walks the
// package from the front (7-Zip, or any reader of a stream) would otherwise
// take a replaced entry's record for a live one and list it twice. The two
// bytes after the mark stay, and every length field, so a later compaction
// still knows the record for what it was. The package's first record, when
// dead, reads kFrontMark instead: the marker a single-part archive may begin
// with.
inline constexpr char kDeadMark[2] = {'D', 'Z'};
inline constexpr char kFrontMark[4] = {'P', 'K', '0', '0'};

// The bytes written over a record's start to mark it dead (kFrontMark for
// the package's first record).
std::string_view DeadMark(bool front);

// A local header as WriteLocalHeader writes it, marked dead.
void WriteDeadLocalHeader(ByteWriter& w, const EntryRecord& e);

// How the four bytes at a record's start read.
enum class Mark {
  kLive,   // as written
  kDead,   // kDeadMark over "PK"
  kFront,  // kFrontMark: a dead local header, or the marker alone before one
};
// The signature the record at `bytes` (four bytes) was written with, live
// or marked dead; *mark tells which.
uint32_t WrittenSignatureAt(const uint8_t* bytes, Mark* mark);

// Whether the four bytes at `bytes` start a local header: a live one, or
// with dead_too one marked kDeadMark.
bool LocalHeaderAt(const uint8_t* bytes, bool dead_too);

// A data descriptor, the CRC-32 and sizes that follow an entry's data: its
// signature (which a reader may find left out), then 32-bit sizes, or 64-bit
// ones after a local header with zip64 sizes.
struct Descriptor {
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};
inline constexpr size_t kDescriptorLen = 16;     // signature, CRC-32, 32-bit sizes
inline constexpr size_t kDescriptor64Len = 24;   // signature, CRC-32, 64-bit sizes
inline constexpr size_t DescriptorLength(bool with_signature, bool wide) {
  return (wide ? kDescriptor64Len : kDescriptorLen) - (with_signature ? 0 : 4);
}

// Writes e's descriptor, with its signature; 64-bit sizes when e.zip64_local.
void WriteDescriptor(ByteWriter& w, const EntryRecord& e);
// Reads a descriptor of the given form from the `size` bytes at `bytes`;
// false when they are too few or the signature the form has is not there.
bool ReadDescriptor(const uint8_t* bytes, size_t size, bool with_signature, bool wide, Descriptor* d);

// The end of the central directory: the classic end record, and for a zip64
// package the zip64 end record and its locator before it.
struct EndRecord {
  uint32_t disk = 0;
  uint32_t cd_disk = 0;
  uint64_t disk_entries = 0;
  uint64_t total_entries = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
  std::string comment;
  bool zip64 = false;                 // the package has zip64 end records
  uint16_t zip64_made = kVersionZip64;  // the zip64 end record's versions
  uint16_t zip64_needed = kVersionZip64;
};

// Writes the end records, at cd_offset + cd_size (right behind the
// directory): zip64 ones when e.zip64, then the classic one, whose fields
// read 0xFFFF or 0xFFFFFFFF where the value does not fit.
void WriteEndRecord(ByteWriter& w, const EndRecord& e);  // [56 + 20] + 22 + comment

// Sets the local header offset of the central record at `record` (46 + name
// + extra + comment bytes), in its 32-bit field or, when that reads
// 0xFFFFFFFF, in its zip64 extra field. False when the offset does not fit
// where the record keeps it.
bool SetCentralOffset(uint8_t* record, size_t length, uint64_t offset);

// Finds the zip64 extra field in an extra field block; its data, or an
// empty view when there is none.
std::string_view FindZip64Extra(std::string_view extra);

// The values of a zip64 extra field, in the field's order. A value is there
// only when its 32-bit field reads 0xFFFFFFFF, so where it lies depends on
// the record's two 32-bit size fields (a local header's field, which holds
// both sizes when it has one, follows the same rule).
enum class Zip64Value { kUncompressed, kCompressed, kOffset };

// Where value lies in a zip64 extra field's data.
size_t Zip64ValueAt(Zip64Value value, uint32_t uncompressed32, uint32_t compressed32);

// Reads value from a zip64 extra field's data into *out; false when the
// data is too short to hold it.
bool ReadZip64Value(std::string_view zip64, Zip64Value value, uint32_t uncompressed32, uint32_t compressed32,
                    uint64_t* out);

// The directory's records (central record, zip64 end record and locator,
// end record) measured by their own length fields. RecordHeadLength is how
// many bytes of a record of that signature RecordLength reads (0 for any
// other signature); RecordLength is the record's whole length, saturated at
// UINT64_MAX for a zip64 end record claiming more than any file holds.
size_t RecordHeadLength(uint32_t sig);
uint64_t RecordLength(uint32_t sig, const uint8_t* head);

// MS-DOS date and time of a local calendar time (a file's, as the system
// tells it), clamped to the format's range 1980..2107; without one (null),
// 1980-01-01.
void ToDosTime(const std::tm* local, uint16_t* dos_time, uint16_t* dos_date);

}  // namespace zipcore
