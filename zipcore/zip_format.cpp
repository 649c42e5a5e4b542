/*
 * Appends zip headers and records to a byte buffer, low byte first whatever the machine's own
 * order. The order of the writes is the format itself, so fields must not be moved. Lengths are
 * taken from the strings and stored in 16 bits, so callers must keep names, extra fields and
 * comments within 65535 bytes.
 */
#include "zip_format.h"

#include <ctime>

#include "os.h"

namespace zipcore {

// Low byte first: 0x1234 is written as 34 12.
void ByteWriter::U16(uint16_t v) {
  out_->push_back(static_cast<uint8_t>(v));
  out_->push_back(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::Bytes(std::string_view s) {
  out_->insert(out_->end(), s.begin(), s.end());
}

void ByteWriter::Bytes(const uint8_t* p, size_t n) { out_->insert(out_->end(), p, p + n); }

namespace {

// The fields both records hold, in the same order: version needed to extract
// through the name's length.
void WriteSharedFields(ByteWriter& w, const EntryRecord& e) {
  w.U16(e.version_needed);
  w.U16(e.flags);
  w.U16(e.method);
  w.U16(e.mod_time);
  w.U16(e.mod_date);
  w.U32(e.crc32);
  w.U32(e.compressed_size);
  w.U32(e.uncompressed_size);
  w.U16(static_cast<uint16_t>(e.name.size()));
}

}  // namespace

void WriteLocalHeader(ByteWriter& w, const EntryRecord& e) {
  w.U32(kLocalSig);
  WriteSharedFields(w, e);
  // The extra field's length comes before the name, although its bytes follow the name.
  w.U16(static_cast<uint16_t>(e.local_extra.size()));
  w.Bytes(e.name);
  w.Bytes(e.local_extra);
}

// Must be changed together with WriteLocalHeader, whose output it measures without writing.
size_t LocalHeaderSize(const EntryRecord& e) {
  return kLocalFixed + e.name.size() + e.local_extra.size();
}

void WriteCentralRecord(ByteWriter& w, const EntryRecord& e) {
  w.U32(kCentralSig);
  w.U16(e.version_made);
  WriteSharedFields(w, e);
  w.U16(static_cast<uint16_t>(e.central_extra.size()));
  w.U16(static_cast<uint16_t>(e.comment.size()));
  w.U16(e.disk_start);
  w.U16(e.internal_attr);
  w.U32(e.external_attr);
  w.U32(e.local_offset);
  w.Bytes(e.name);
  w.Bytes(e.central_extra);
  w.Bytes(e.comment);
}

void WriteEndRecord(ByteWriter& w, const EndRecord& e) {
  w.U32(kEndSig);
  w.U16(e.disk);
  w.U16(e.cd_disk);
  w.U16(e.disk_entries);
  w.U16(e.total_entries);
  w.U32(e.cd_size);
  w.U32(e.cd_offset);
  w.U16(static_cast<uint16_t>(e.comment.size()));
  w.Bytes(e.comment);
}

// Packs local time: 2024-03-05 14:07:31 becomes time 0x70EF and date 0x5865. Seconds are stored
// halved, so an odd one is rounded down.
void ToDosTime(int64_t unix_time, uint16_t* dos_time, uint16_t* dos_date) {
  std::tm tm{};
  if (!LocalTime(unix_time, &tm) || tm.tm_year < 80) {
    *dos_time = 0;
    *dos_date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  // tm_year counts from 1900, so 207 is 2107, the last year seven bits counted from 1980 can hold.
  // Later times are held at the end of that year.
  if (tm.tm_year > 207) {
    *dos_time = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
    *dos_date = static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    return;
  }
  *dos_time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *dos_date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

}  // namespace zipcore
