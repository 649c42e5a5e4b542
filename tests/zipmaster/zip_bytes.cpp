/*
 * Builds small stored zip archives in memory, byte by byte, and records what a component reports
 * to its host. The builder writes local headers with their data, then the directory, then the end
 * record, and returns the bytes with the places of the directory records and the end record. A
 * test can use those places with the Put functions to alter chosen fields.
 */
#include "zip_bytes.h"

#include <zlib.h>

namespace ziptest {
namespace {

// Appends the low byte first, as the zip format requires on any machine.
void U16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void U32(std::string& out, uint32_t v) {
  U16(out, static_cast<uint16_t>(v & 0xFFFF));
  U16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// Sizes, counts and offsets are cut to their field widths, so inputs must stay within classic zip
// limits.
ZipBytes BuildZip(const std::vector<TestEntry>& entries, const std::string& archive_comment) {
  ZipBytes zip;
  std::string& out = zip.bytes;
  std::vector<uint32_t> local_offsets;
  std::vector<uint32_t> crcs;
  for (const TestEntry& e : entries) {
    auto crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Must be taken before the header is appended; the directory record refers back to it.
    local_offsets.push_back(static_cast<uint32_t>(out.size()));
    crcs.push_back(crc);
    U32(out, 0x04034b50);
    U16(out, 10);  // version needed
    U16(out, 0);   // flags
    U16(out, 0);   // stored
    U16(out, 0);   // time
    U16(out, 0x21);  // date: 1980-01-01
    U32(out, crc);
    U32(out, static_cast<uint32_t>(e.data.size()));
    U32(out, static_cast<uint32_t>(e.data.size()));
    U16(out, static_cast<uint16_t>(e.name.size()));
    U16(out, 0);
    out += e.name;
    out += e.data;
  }
  size_t cd_start = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    // Notes where the record starts, in the order of the entries.
    zip.central.push_back(out.size());
    U32(out, 0x02014b50);
    U16(out, 0x031E);  // made by: Unix, 3.0
    U16(out, 10);
    U16(out, 0);
    U16(out, 0);
    U16(out, 0);
    U16(out, 0x21);
    U32(out, crcs[i]);
    U32(out, static_cast<uint32_t>(e.data.size()));
    U32(out, static_cast<uint32_t>(e.data.size()));
    U16(out, static_cast<uint16_t>(e.name.size()));
    U16(out, 0);  // extra
    U16(out, static_cast<uint16_t>(e.comment.size()));
    U16(out, 0);  // disk
    U16(out, 0);  // internal attributes
    // The upper half holds the Unix mode: a regular file with permissions 644.
    U32(out, 0100644u << 16);
    U32(out, local_offsets[i]);
    out += e.name;
    out += e.comment;
  }
  zip.end = out.size();
  U32(out, 0x06054b50);
  U16(out, 0);
  U16(out, 0);
  U16(out, static_cast<uint16_t>(entries.size()));
  U16(out, static_cast<uint16_t>(entries.size()));
  // The directory's size is the distance from its first record to the end record, 0 without
  // entries.
  U32(out, static_cast<uint32_t>(zip.end - cd_start));
  U32(out, static_cast<uint32_t>(cd_start));
  U16(out, static_cast<uint16_t>(archive_comment.size()));
  out += archive_comment;
  return zip;
}

// Overwrites in place without growing the string, so both bytes must already exist.
void PutU16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, size_t at, uint32_t value) {
  PutU16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

void RecordingHost::ShowZipMessage(TZipMessageKind kind, const std::string& text) {
  messages.push_back((kind == TZipMessageKind::Error ? "E: " : "I: ") + text);
}

void RecordingHost::ProcessMessages() {
  ++process_calls;
  // The hook is optional; the call is counted before it runs, so the hook sees the new count.
  if (on_process) on_process();
}

}  // namespace ziptest
