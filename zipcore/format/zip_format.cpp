/*
 * Turns entries, descriptors and end records into little-endian zip bytes and back, field by
 * field, so neither struct padding nor the machine's byte order matters. Writers append to the
 * caller's vector through ByteWriter; readers take fixed offsets through ByteReader. A 32-bit
 * field that reads kZip64Marker ties the two sides together: writers put the real value in a zip64
 * extra field or the zip64 end record, and FindZip64Extra with Zip64ValueAt finds it again in an
 * extra field. Nothing is kept between calls.
 */
#include "zip_format.h"

#include <algorithm>
#include <ctime>

namespace zipcore {

void ByteWriter::U16(uint16_t v) {
  out_->push_back(static_cast<uint8_t>(v));
  out_->push_back(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::U32(uint32_t v) {
  // Lowest byte first: kLocalSig, 0x04034b50, goes out as 50 4b 03 04, which reads "PK\3\4".
  for (int i = 0; i < 4; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}

void ByteWriter::Bytes(std::string_view s) {
  out_->insert(out_->end(), s.begin(), s.end());
}

void ByteWriter::Bytes(const uint8_t* p, size_t n) { out_->insert(out_->end(), p, p + n); }

namespace {

// The marker value itself counts as not fitting: 0xFFFFFFFE is stored as it is, 0xFFFFFFFF needs
// zip64. CentralZip64Extra must test with the same >=, or a field would read as the marker with no
// value behind it.
uint32_t Field32(uint64_t v) { return v >= kZip64Marker ? kZip64Marker : static_cast<uint32_t>(v); }

// The fields both records hold, in the same order: version needed to extract
// through the name's length. Sizes that do not fit read 0xFFFFFFFF.
void WriteSharedFields(ByteWriter& w, const EntryRecord& e, bool zip64_sizes) {
  w.U16(e.version_needed);
  w.U16(e.flags);
  w.U16(e.method);
  w.U16(e.mod_time);
  w.U16(e.mod_date);
  w.U32(e.crc32);
  // zip64_sizes forces both markers even for small sizes, because LocalZip64Extra always holds
  // both values.
  w.U32(zip64_sizes ? kZip64Marker : Field32(e.compressed_size));
  w.U32(zip64_sizes ? kZip64Marker : Field32(e.uncompressed_size));
  w.U16(static_cast<uint16_t>(e.name.size()));
}

// The local header's zip64 extra field: both sizes.
std::string LocalZip64Extra(const EntryRecord& e) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.U16(kExtraZip64);
  // Two 8-byte values; with the tag and this length the field takes 20 bytes, the number
  // LocalHeaderSize adds.
  w.U16(16);
  w.U64(e.uncompressed_size);
  w.U64(e.compressed_size);
  return {out.begin(), out.end()};
}

// The central record's zip64 extra field: the values that do not fit, in
// the format's order; empty when all fit.
std::string CentralZip64Extra(const EntryRecord& e) {
  std::vector<uint8_t> values;
  ByteWriter v(&values);
  // Nothing in the field says which values it holds, so order and conditions must match
  // Zip64ValueAt. With sizes of 5 GiB uncompressed and 1 GiB compressed and an offset of 6 GiB,
  // the data is 16 bytes and the offset lies at 8.
  if (e.uncompressed_size >= kZip64Marker) v.U64(e.uncompressed_size);
  if (e.compressed_size >= kZip64Marker) v.U64(e.compressed_size);
  if (e.local_offset >= kZip64Marker) v.U64(e.local_offset);
  if (values.empty()) return {};
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.U16(kExtraZip64);
  w.U16(static_cast<uint16_t>(values.size()));
  w.Bytes(values.data(), values.size());
  return {out.begin(), out.end()};
}

}  // namespace

bool NeedsZip64(const EntryRecord& e) {
  return e.zip64_local || e.compressed_size >= kZip64Marker || e.uncompressed_size >= kZip64Marker ||
         e.local_offset >= kZip64Marker;
}

void WriteLocalHeader(ByteWriter& w, const EntryRecord& e) {
  std::string zip64 = e.zip64_local ? LocalZip64Extra(e) : std::string();
  w.U32(kLocalSig);
  WriteSharedFields(w, e, e.zip64_local);
  w.U16(static_cast<uint16_t>(zip64.size() + e.local_extra.size()));
  w.Bytes(e.name);
  w.Bytes(zip64);
  w.Bytes(e.local_extra);
}

size_t LocalHeaderSize(const EntryRecord& e) {
  // Must equal what WriteLocalHeader appends, byte for byte.
  return kLocalFixed + e.name.size() + (e.zip64_local ? 20 : 0) + e.local_extra.size();
}

void WriteCentralRecord(ByteWriter& w, const EntryRecord& e) {
  std::string zip64 = CentralZip64Extra(e);
  w.U32(kCentralSig);
  w.U16(e.version_made);
  // Here each size is judged alone, whatever zip64_local says: CentralZip64Extra leaves out a size
  // that fits, so a forced marker would point at nothing.
  WriteSharedFields(w, e, false);
  w.U16(static_cast<uint16_t>(zip64.size() + e.central_extra.size()));
  w.U16(static_cast<uint16_t>(e.comment.size()));
  w.U16(e.disk_start);
  w.U16(e.internal_attr);
  w.U32(e.external_attr);
  w.U32(Field32(e.local_offset));
  w.Bytes(e.name);
  w.Bytes(zip64);
  w.Bytes(e.central_extra);
  w.Bytes(e.comment);
}

LocalHeader ReadLocalHeader(const uint8_t* fixed) {
  // The 26 bytes after the signature are exactly what the reads below take, so ok() needs no
  // check.
  ByteReader r(fixed + 4, kLocalFixed - 4);
  LocalHeader h;
  h.version_needed = r.U16();
  h.flags = r.U16();
  h.method = r.U16();
  h.mod_time = r.U16();
  h.mod_date = r.U16();
  h.crc32 = r.U32();
  h.compressed32 = r.U32();
  h.uncompressed32 = r.U32();
  h.name_length = r.U16();
  h.extra_length = r.U16();
  return h;
}

uint32_t SignatureAt(const uint8_t* bytes) { return ByteReader(bytes, 4).U32(); }

std::string_view DeadMark(bool front) {
  // The lengths are given because neither array ends in a zero byte.
  return front ? std::string_view(kFrontMark, sizeof kFrontMark) : std::string_view(kDeadMark, sizeof kDeadMark);
}

void WriteDeadLocalHeader(ByteWriter& w, const EntryRecord& e) {
  // Built apart, since w may already hold earlier records and can only append; here the signature
  // is sure to be at the start.
  std::vector<uint8_t> header;
  ByteWriter h(&header);
  WriteLocalHeader(h, e);
  std::copy_n(kDeadMark, sizeof kDeadMark, header.begin());
  w.Bytes(header.data(), header.size());
}

uint32_t WrittenSignatureAt(const uint8_t* bytes, Mark* mark) {
  // Tested first because kFrontMark also begins with "PK" and would otherwise pass as a live
  // record of unknown signature.
  if (std::equal(bytes, bytes + sizeof kFrontMark, kFrontMark)) {
    *mark = Mark::kFront;
    return kLocalSig;
  }
  // A copy is mended, not the caller's bytes: "DZ\1\2" becomes "PK\1\2" and reads as kCentralSig.
  uint8_t live[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  *mark = Mark::kLive;
  if (bytes[0] == kDeadMark[0] && bytes[1] == kDeadMark[1]) {
    *mark = Mark::kDead;
    live[0] = 'P';
    live[1] = 'K';
  }
  return SignatureAt(live);
}

bool LocalHeaderAt(const uint8_t* bytes, bool dead_too) {
  Mark mark = Mark::kLive;
  // kFront is refused even with dead_too, though its signature reads kLocalSig: the marker may
  // stand alone, with no header fields after it.
  return WrittenSignatureAt(bytes, &mark) == kLocalSig && (mark == Mark::kLive || (dead_too && mark == Mark::kDead));
}

void WriteDescriptor(ByteWriter& w, const EntryRecord& e) {
  w.U32(kDescriptorSig);
  w.U32(e.crc32);
  // The width follows the local header's form, not the values, as that is how a reader chooses it.
  // Without zip64_local both sizes must fit 32 bits.
  if (e.zip64_local) {
    w.U64(e.compressed_size);
    w.U64(e.uncompressed_size);
  } else {
    w.U32(static_cast<uint32_t>(e.compressed_size));
    w.U32(static_cast<uint32_t>(e.uncompressed_size));
  }
}

bool ReadDescriptor(const uint8_t* bytes, size_t size, bool with_signature, bool wide, Descriptor* d) {
  const size_t length = DescriptorLength(with_signature, wide);
  if (size < length) return false;
  ByteReader r(bytes, length);
  // Checked before *d is written, so a false return leaves it as it was.
  if (with_signature && r.U32() != kDescriptorSig) return false;
  d->crc32 = r.U32();
  d->compressed_size = wide ? r.U64() : r.U32();
  d->uncompressed_size = wide ? r.U64() : r.U32();
  return true;
}

std::string_view FindZip64Extra(std::string_view extra) {
  ByteReader r(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
  while (r.remaining() >= 4) {
    uint16_t tag = r.U16();
    uint16_t size = r.U16();
    std::string_view data = r.Bytes(size);
    // A field claiming more bytes than the block has ends the search. One to three stray bytes at
    // the end are ignored by the loop's condition.
    if (!r.ok()) break;
    if (tag == kExtraZip64) return data;
  }
  return {};
}

bool SetCentralOffset(uint8_t* record, size_t length, uint64_t offset) {
  constexpr size_t kOffsetField = 42;
  auto put = [](uint8_t* at, uint64_t v, size_t n) {
    for (size_t b = 0; b < n; ++b) at[b] = static_cast<uint8_t>(v >> (8 * b));
  };
  ByteReader r(record, length);
  // Signature, two versions, flags, method, time, date and CRC-32: 4 + 6 * 2 + 4 bytes.
  r.Skip(20);
  uint32_t csize = r.U32();
  uint32_t usize = r.U32();
  uint16_t name_length = r.U16();
  uint16_t extra_length = r.U16();
  r.Skip(10);  // comment length, disk, internal and external attributes
  uint32_t field = r.U32();
  if (!r.ok()) return false;
  if (field != kZip64Marker) {
    // A classic record has no room for eight bytes, and adding a zip64 field would change its
    // length, so it is left untouched.
    if (offset >= kZip64Marker) return false;
    put(record + kOffsetField, offset, 4);
    return true;
  }
  if (kCentralFixed + name_length + extra_length > length) return false;
  std::string_view extra(reinterpret_cast<const char*>(record) + kCentralFixed + name_length, extra_length);
  std::string_view zip64 = FindZip64Extra(extra);
  size_t at = Zip64ValueAt(Zip64Value::kOffset, usize, csize);
  // Also catches a missing field, whose empty view must not reach the pointer subtraction below.
  if (zip64.size() < at + 8) return false;
  // The view points into the record, so the difference is its place in the extra block. With a
  // 10-byte name and a zip64 field first that holds only the offset, this writes at 4 + 46 + 10 +
  // 0 = 60.
  put(record + (zip64.data() - extra.data()) + kCentralFixed + name_length + at, offset, 8);
  return true;
}

size_t Zip64ValueAt(Zip64Value value, uint32_t uncompressed32, uint32_t compressed32) {
  size_t at = 0;
  // Counts the values lying ahead of the wanted one, relying on the enum's order. Whether the
  // wanted value is itself present is for the caller to know from its own 32-bit field.
  if (value > Zip64Value::kUncompressed && uncompressed32 == kZip64Marker) at += 8;
  if (value > Zip64Value::kCompressed && compressed32 == kZip64Marker) at += 8;
  return at;
}

bool ReadZip64Value(std::string_view zip64, Zip64Value value, uint32_t uncompressed32, uint32_t compressed32,
                    uint64_t* out) {
  size_t at = Zip64ValueAt(value, uncompressed32, compressed32);
  if (zip64.size() < at + 8) return false;
  *out = ByteReader(reinterpret_cast<const uint8_t*>(zip64.data()) + at, 8).U64();
  return true;
}

size_t RecordHeadLength(uint32_t sig) {
  switch (sig) {
    case kCentralSig: return kCentralFixed;
    case kEndSig: return kEndFixed;
    case kZip64EndSig: return 12;  // signature and the size of the rest
    case kZip64LocatorSig: return kZip64LocatorLen;
    default: return 0;
  }
}

uint64_t RecordLength(uint32_t sig, const uint8_t* head) {
  switch (sig) {
    case kCentralSig: {
      ByteReader r(head + 28, 6);  // name, extra and comment lengths
      // The three reads may run in any order; the sum is the same.
      return kCentralFixed + r.U16() + r.U16() + r.U16();
    }
    case kEndSig: return kEndFixed + ByteReader(head + 20, 2).U16();
    case kZip64EndSig: {
      uint64_t rest = ByteReader(head + 4, 8).U64();
      // Without the cap, a claimed rest of UINT64_MAX would wrap to a length of 11 and look like a
      // short record.
      return rest > UINT64_MAX - 12 ? UINT64_MAX : 12 + rest;
    }
    case kZip64LocatorSig: return kZip64LocatorLen;
    default: return 0;
  }
}

void WriteEndRecord(ByteWriter& w, const EndRecord& e) {
  if (e.zip64) {
    // The locator must name where the zip64 end record starts, which holds only if w's output
    // lands right behind the directory.
    const uint64_t zip64_end = e.cd_offset + e.cd_size;
    w.U32(kZip64EndSig);
    w.U64(kZip64EndFixed - 12);  // the record's size after this field
    w.U16(e.zip64_made);
    w.U16(e.zip64_needed);
    w.U32(e.disk);
    w.U32(e.cd_disk);
    w.U64(e.disk_entries);
    w.U64(e.total_entries);
    w.U64(e.cd_size);
    w.U64(e.cd_offset);
    w.U32(kZip64LocatorSig);
    w.U32(e.cd_disk);
    w.U64(zip64_end);
    w.U32(e.disk + 1);  // disks in all
  }
  // Values that fit are written as they are even in a zip64 package: 300 entries read 300, 70000
  // read 0xFFFF.
  auto count16 = [](uint64_t v) { return v >= kZip64Marker16 ? kZip64Marker16 : static_cast<uint16_t>(v); };
  w.U32(kEndSig);
  w.U16(count16(e.disk));
  w.U16(count16(e.cd_disk));
  w.U16(count16(e.disk_entries));
  w.U16(count16(e.total_entries));
  w.U32(Field32(e.cd_size));
  w.U32(Field32(e.cd_offset));
  w.U16(static_cast<uint16_t>(e.comment.size()));
  w.Bytes(e.comment);
}

void ToDosTime(const std::tm* local, uint16_t* dos_time, uint16_t* dos_date) {
  if (local == nullptr || local->tm_year < 80) {
    *dos_time = 0;
    *dos_date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  const std::tm& tm = *local;
  // tm_year counts from 1900 and the format's seven year bits from 1980, so 207 is the last that
  // fits, as 127. For 5 March 2024 the date below is 44 << 9 | 3 << 5 | 5 = 0x5865. Seconds are
  // halved to fit five bits, so odd ones round down.
  if (tm.tm_year > 207) {
    *dos_time = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
    *dos_date = static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    return;
  }
  *dos_time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *dos_date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

}  // namespace zipcore
