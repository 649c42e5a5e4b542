// Packages written record by record, so that a test can put any bytes
// between the records: entries with their data (and descriptors), raw
// bytes, more names for one record, then the directory and the end record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory.h"
#include "file.h"
#include "temp_dir.h"
#include "zip_format.h"

namespace pkgbytes {

// The bytes the writer puts down.
template <typename Write>
std::string Bytes(Write write) {
  std::vector<uint8_t> out;
  zipcore::ByteWriter w(&out);
  write(w);
  return {out.begin(), out.end()};
}

class PackageBytes {
 public:
  // Appends an entry as its central record describes it (its offset is set
  // here): the local header (local, when given, instead of the central
  // record's fields), the data, and after it `after` (a descriptor). Returns
  // the entry's index.
  size_t Entry(zipcore::EntryRecord central, std::string_view data, const zipcore::EntryRecord* local = nullptr,
               std::string_view after = {}) {
    central.local_offset = bytes_.size();
    zipcore::EntryRecord header = local != nullptr ? *local : central;
    header.name = central.name;
    bytes_ += Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteLocalHeader(w, header); });
    bytes_ += data;
    bytes_ += after;
    central_.push_back(std::move(central));
    return central_.size() - 1;
  }
  // A stored entry of these bytes.
  size_t Stored(const std::string& name, std::string_view data) {
    zipcore::EntryRecord e;
    e.version_needed = 10;
    e.name = name;
    e.compressed_size = e.uncompressed_size = data.size();
    return Entry(e, data);
  }
  // Another name for entry i's record.
  void Alias(size_t i, const std::string& name) {
    zipcore::EntryRecord e = central_.at(i);
    e.name = name;
    central_.push_back(std::move(e));
  }
  void Raw(std::string_view bytes) { bytes_ += bytes; }
  uint64_t size() const { return bytes_.size(); }
  const zipcore::EntryRecord& entry(size_t i) const { return central_.at(i); }

  // The whole package: what was written, the directory, the end record.
  std::string Finish(bool zip64 = false) const {
    std::string out = bytes_;
    zipcore::EndRecord end;
    end.cd_offset = out.size();
    for (const zipcore::EntryRecord& e : central_) {
      out += Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
    }
    end.disk_entries = end.total_entries = central_.size();
    end.cd_size = out.size() - end.cd_offset;
    end.zip64 = zip64;
    return out + Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteEndRecord(w, end); });
  }

 private:
  std::string bytes_;
  std::vector<zipcore::EntryRecord> central_;
};

// A package of these bytes in a scratch folder, open for reading, with its
// directory read.
class OpenPackage {
 public:
  explicit OpenPackage(const std::string& bytes) {
    const std::string path = folder.Write("p.zip", bytes);
    EXPECT_TRUE(file.Open(path, zipcore::File::Mode::kRead));
    EXPECT_EQ(zipcore::ReadDirectory(file, &dir), zipcore::ReadError::kNone);
  }
  TempDir folder;
  zipcore::File file;
  zipcore::Directory dir;
};

}  // namespace pkgbytes
