// Encrypted entries as the engine writes them (check byte from the CRC, or
// from the time when a data descriptor follows), read back by unzip, 7-Zip
// and Python's zipfile with the password.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zip_crypto.h"
#include "zip_format.h"
#include "zlib_deflate.h"

namespace {

constexpr char kPassword[] = "open sesame 42";

struct Entry {
  std::string name;
  std::string content;
  bool deflate;
  bool descriptor;
};

std::string RawDeflate(const std::string& in) { return ZlibRawDeflate(in); }

// Builds the archive in memory: each entry's local header, 12-byte encryption header, encrypted
// data and optional descriptor, then the central records and the end record. The writer appends to
// `zip`, so `zip.size()` is the current file offset throughout.
std::vector<uint8_t> BuildZip(const std::vector<Entry>& entries) {
  std::vector<uint8_t> zip;
  zipcore::ByteWriter w(&zip);
  std::vector<zipcore::EntryRecord> records;
  for (const Entry& in : entries) {
    zipcore::EntryRecord e;
    e.name = in.name;
    e.method = in.deflate ? zipcore::kMethodDeflate : zipcore::kMethodStore;
    e.flags = zipcore::kFlagEncrypted | (in.descriptor ? zipcore::kFlagDescriptor : 0);
    e.mod_time = 0x6B2A;
    e.mod_date = 0x5A21;
    e.crc32 = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(in.content.data()), in.content.size()));
    std::string data = in.deflate ? RawDeflate(in.content) : in.content;
    // The 12-byte encryption header counts as compressed data: a stored entry of 19 bytes records
    // 31 here and 19 as its uncompressed size.
    e.compressed_size = static_cast<uint32_t>(12 + data.size());
    e.uncompressed_size = static_cast<uint32_t>(in.content.size());
    e.local_offset = static_cast<uint32_t>(zip.size());

    delzip::ZipCrypto crypto(kPassword);
    // The last header byte lets a reader test the password early. With a descriptor the local
    // header has no CRC yet, so the high byte of the time stands in: 0x6B2A gives 0x6B. The header
    // goes through the cipher before the data, because the keys advance with every byte.
    auto header = crypto.Header(static_cast<uint8_t>(in.descriptor ? e.mod_time >> 8 : e.crc32 >> 24));
    crypto.Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());

    zipcore::EntryRecord local = e;
    // Only the local copy is zeroed; `e` keeps the real values for the descriptor and the central
    // record.
    if (in.descriptor) local.crc32 = local.compressed_size = local.uncompressed_size = 0;
    zipcore::WriteLocalHeader(w, local);
    w.Bytes(header.data(), header.size());
    w.Bytes(data);
    if (in.descriptor) {
      w.U32(zipcore::kDescriptorSig);
      w.U32(e.crc32);
      w.U32(e.compressed_size);
      w.U32(e.uncompressed_size);
    }
    records.push_back(e);
  }
  zipcore::EndRecord end;
  end.cd_offset = static_cast<uint32_t>(zip.size());
  for (const zipcore::EntryRecord& e : records) zipcore::WriteCentralRecord(w, e);
  end.cd_size = static_cast<uint32_t>(zip.size() - end.cd_offset);
  end.disk_entries = end.total_entries = static_cast<uint16_t>(records.size());
  zipcore::WriteEndRecord(w, end);
  return zip;
}

// Runs a shell command and returns its raw stdout, NUL bytes included. A nonzero exit status fails
// the test but still returns what was read; a failed popen gives an empty string.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

TEST(ZipCryptoReaders, ReadersDecryptWithThePassword) {
  std::string text;
  // Comes to 13090 bytes, so reading it back takes several rounds of the 4096-byte buffer in
  // Output.
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the translated story\n";
  // Both methods, each with and without a descriptor.
  const std::vector<Entry> entries = {
      {"stored.txt", "plain words, stored", false, false},
      {"deflated.txt", text, true, false},
      {"described.txt", text, true, true},
      {"described_stored.txt", "stored with a descriptor", false, true},
  };
  TempDir dir;
  std::vector<uint8_t> bytes = BuildZip(entries);
  const std::string zip = dir.Write("crypt.zip", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // Quoted for the shell, since the password contains spaces.
  const std::string pw = std::string("'") + kPassword + "'";
  const std::vector<std::string> readers = {
      "unzip -p -P " + pw + " '" + zip + "' ",
      "7zz e -so -p" + pw + " '" + zip + "' ",
      "python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2], "
      "pwd=sys.argv[3].encode()))' '" + zip + "' ",
  };
  for (const std::string& reader : readers) {
    for (const Entry& e : entries) {
      std::string command = reader + "'" + e.name + "'";
      // The Python one-liner takes the password as its third argument, after the entry name.
      if (reader.starts_with("python3")) command += " " + pw;
      command += " 2>/dev/null";
      EXPECT_TRUE(Output(command) == e.content) << command;
    }
  }
}

}  // namespace
