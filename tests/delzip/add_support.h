// Adds run in the test's own process, as the library's DZ_Add runs them,
// and what a package holds afterwards, read with zipcore's directory reader
// and each entry's data inflated and checked against its CRC-32.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "add.h"
#include "restore.h"
#include "directory.h"
#include "file.h"
#include "temp_dir.h"

namespace addtest {

struct AddResult {
  int code = 0;                      // DZ_Add's result
  std::vector<std::string> errors;   // the DZ_CB_ERROR texts
};

// Adds what spec names below root (a full path) to archive, folder parts
// kept and sub-folders searched, as a package line's file line does (or,
// with kPlanOnly, plans it); with a state, in the session it keeps open
// (DZ_ADD_KEEP_OPEN).
inline AddResult RunAdd(const std::string& archive, const std::string& root, const std::string& spec,
                        delzip::AddMode mode = delzip::AddMode::kAdd, DZState** state = nullptr) {
  AddResult result;
  DZAddRequest request{};
  request.struct_size = sizeof request;
  request.archive = archive.c_str();
  request.root_dir = root.c_str();
  request.spec = spec.c_str();
  request.options = DZ_ADD_DIRNAMES | DZ_ADD_RECURSE | (state != nullptr ? DZ_ADD_KEEP_OPEN : 0u);
  request.state = state;
  request.level = 9;
  request.store_suffixes = ".jpg";
  request.callback = [](void* ctx, int kind, const char* text, uint64_t, uint64_t) {
    if (kind == DZ_CB_ERROR) static_cast<AddResult*>(ctx)->errors.emplace_back(text);
    return 0;
  };
  request.callback_ctx = &result;
  result.code = delzip::AddFiles(request, mode);
  return result;
}

// Gives the package back (DZ_Restore, or DZ_PlanRestore with plan_only).
struct RestoreResult {
  int code = 0;
  std::vector<std::string> errors;
  uint64_t planned_bytes = 0;
};

inline RestoreResult RunRestore(const std::string& archive, const std::string& root, bool plan_only = false) {
  RestoreResult result;
  DZRestoreRequest request{};
  request.struct_size = sizeof request;
  request.archive = archive.c_str();
  request.root_dir = root.c_str();
  request.callback = [](void* ctx, int kind, const char* text, uint64_t done, uint64_t) {
    auto* r = static_cast<RestoreResult*>(ctx);
    if (kind == DZ_CB_ERROR) r->errors.emplace_back(text);
    if (kind == DZ_CB_PLANNED) r->planned_bytes = done;
    return 0;
  };
  request.callback_ctx = &result;
  result.code = delzip::RestorePackage(request, plan_only ? delzip::RestoreMode::kPlanOnly
                                                          : delzip::RestoreMode::kRestore);
  return result;
}

// An entry as its central record gives it.
struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  bool operator==(const Entry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << " (flags " << e.flags << ", method " << e.method << ", crc " << e.crc32 << ", "
            << e.compressed_size << "/" << e.uncompressed_size << ")";
}

// Whether the data of the entry at e reads back as its central record says:
// a local header of the same name, the data inflating to the record's size
// and CRC-32.
inline bool DataReadsBack(zipcore::File& f, const zipcore::Directory& dir, const zipcore::CentralEntry& e) {
  uint8_t h[zipcore::kLocalFixed];
  if (!f.ReadAt(e.local_offset, h, sizeof h)) return false;
  zipcore::ByteReader r(h, sizeof h);
  if (r.U32() != zipcore::kLocalSig) return false;
  r.Skip(22);
  const uint16_t name_length = r.U16(), extra_length = r.U16();
  std::string name(name_length, '\0'), data(e.compressed_size, '\0');
  if (!f.ReadAt(e.local_offset + sizeof h, name.data(), name.size()) || name != dir.Name(e) ||
      !f.ReadAt(e.local_offset + sizeof h + name_length + extra_length, data.data(), data.size())) {
    return false;
  }
  std::string out(e.uncompressed_size, '\0');
  if (e.method == zipcore::kMethodDeflate) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    if (!whole) return false;
  } else if (e.method == zipcore::kMethodStore && data.size() == out.size()) {
    out = data;
  } else {
    return false;
  }
  return crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) == e.crc32;
}

// The entries of the package at path, in directory order; every entry's
// data must read back (a failure is reported against the test).
inline std::vector<Entry> Listing(const std::string& path) {
  zipcore::File f;
  zipcore::Directory dir;
  if (!f.Open(path, zipcore::File::Mode::kRead)) return {};
  EXPECT_EQ(zipcore::ReadDirectory(f, &dir), zipcore::ReadError::kNone) << path;
  std::vector<Entry> entries;
  for (const zipcore::CentralEntry& e : dir.entries) {
    entries.push_back({std::string(dir.Name(e)), e.flags, e.method, e.crc32, e.compressed_size, e.uncompressed_size});
    EXPECT_TRUE(DataReadsBack(f, dir, e)) << path << ": " << entries.back();
  }
  return entries;
}

}  // namespace addtest
