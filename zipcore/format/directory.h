// Reading a package's central directory.
//
// The reader finds the end record by searching the last 64 KiB + 22 bytes
// backwards (and, when a zip64 locator precedes it, the zip64 end record,
// whose values then count), then reads the central records one by one from
// where the directory structurally starts (the position of the end record,
// or of the zip64 end record, minus the directory's size).
// It tolerates what real packages carry: a directory offset that disagrees
// with its position (data prepended, as self-extractors do) and bytes after
// the end record; both are reported as warnings and reading goes on.
// Central records are kept as the raw bytes read, so an entry that an add
// does not touch is written back byte for byte.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "entry_names.h"
#include "read_at.h"
#include "zip_format.h"

namespace zipcore {

// Why a directory could not be read. Each cause has its own message in the
// component that reports it.
enum class ReadError {
  kNone,
  kNotZip,           // no end record, shorter than one, or over 4 GiB without zip64 records
  kSeek,             // the directory would start before the file does
  kHeaderRead,       // a central record (or its extra field) is cut short
  kHeaderSignature,  // a central record does not start with its signature
  kNameRead,         // a central record's name is cut short
  kCommentRead,      // a central record's comment is cut short
  kZip64,            // a zip64 end record or extra field missing or damaged, or a directory over 4 GiB
  kIo,               // the system refused a read (the reader's error() tells)
};

// One central record, decoded as far as an add needs it. Sizes and the
// offset are the zip64 extra field's where the 32-bit field reads 0xFFFFFFFF.
struct CentralEntry {
  uint32_t raw_offset = 0;  // where the record starts in Directory::raw
  uint32_t raw_length = 0;  // 46 + name + extra + comment
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_offset = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint32_t key_hash = 0;  // AsciiKeyHash of its name (entry_names.h)
};

struct Directory {
  uint64_t file_size = 0;
  uint64_t end_offset = 0;  // where the end record starts
  uint64_t cd_start = 0;    // where the directory was read from
  EndRecord end;            // with the zip64 end record's values, in a zip64 package
  bool zip64 = false;       // a zip64 locator precedes the end record
  uint64_t zip64_end = 0;   // where the zip64 end record was found (zip64 only)
  bool zip64_misplaced = false;  // ...not where its locator says, or not right before it
  uint64_t uncounted = 0;   // bytes of the directory that its counted records leave over
  // The central records as read and, after them, the bytes up to the end
  // record (a zip64 package's zip64 end record and locator).
  ByteBuffer raw;
  LargeVector<CentralEntry> entries;
  // Worked out as the records are read, and kept true by ApplyLine: the
  // lowest local header offset of the entries (UINT64_MAX: none), and a
  // bound at or past the furthest any entry's local record reaches as its
  // central record tells (header, name, data; 0: none).
  uint64_t first_local = UINT64_MAX;
  uint64_t data_reach = 0;

  // Where an entry's local record ends as far as its central record tells
  // (its header, name and data).
  static uint64_t DataEnd(const CentralEntry& e) {
    return e.local_offset + kLocalFixed + e.name_length + e.compressed_size;
  }
  // Takes an entry's record into first_local and data_reach.
  void Cover(const CentralEntry& e) {
    first_local = std::min(first_local, e.local_offset);
    data_reach = std::max(data_reach, DataEnd(e));
  }
  std::string_view Name(const CentralEntry& e) const {
    return {reinterpret_cast<const char*>(raw.data()) + e.raw_offset + kCentralFixed, e.name_length};
  }
  // The directory's position disagrees with the end records.
  bool structure_mismatch() const { return cd_start != end.cd_offset || zip64_misplaced; }
  // The directory holds more than the records its end record counts (more
  // entries that other readers list, or bytes of no record).
  bool miscounted() const { return uncounted != 0; }
  // Bytes follow the end record.
  bool trailing_garbage() const { return end_offset + kEndFixed + end.comment.size() < file_size; }
};

// Reads the directory of an open package. per_entry, when set, is called
// once for every central record read (the component lets its window breathe
// there). On failure *dir holds what was read so far.
ReadError ReadDirectory(ReaderAt& file, Directory* dir, const std::function<void()>& per_entry = {});
// The same through any object with ReaderAt's calls (an open File).
template <typename Source>
  requires(!std::derived_from<Source, ReaderAt>)
ReadError ReadDirectory(Source& file, Directory* dir, const std::function<void()>& per_entry = {}) {
  ReaderAtOf<Source> reader(file);
  return ReadDirectory(static_cast<ReaderAt&>(reader), dir, per_entry);
}

// The same from a package's bytes held in memory: bytes [0, n) are the
// package's from `at` to its end, which must reach back past the directory
// and its end record search.
ReadError ReadDirectoryImage(const uint8_t* bytes, size_t n, uint64_t at, Directory* dir);

// The end records of a directory that follows dir's kind: a zip64 package
// keeps zip64 end records (and their versions), a classic one gets none.
EndRecord EndRecordAfter(const Directory& dir, uint64_t entries, uint64_t cd_size, uint64_t cd_offset,
                         const std::string& comment);

// One whole central record of n bytes (as WriteCentralRecord writes it),
// its zip64 values taken. False when it is no such record.
bool DecodeCentralRecord(const uint8_t* p, size_t n, bool zip64, CentralEntry* e);

}  // namespace zipcore
