// The zip records as written and read back field by field: zip64 values
// exactly where a 32-bit field cannot hold them, the end records of both
// kinds, a record's length from its own fields, and MS-DOS times.
#include "zip_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

using zipcore::ByteReader;
using zipcore::ByteWriter;
using zipcore::EntryRecord;
using zipcore::Zip64Value;

// The cases add 1, 2 or 3 to this so that each value stays distinct: a size written where an
// offset belongs then fails the comparison instead of passing unseen.
constexpr uint64_t kBig = uint64_t{5} << 30;  // past every 32-bit field
// A 32-bit field holding this value means the real one is in the zip64 extra field, so the largest
// value stored in place is kMarker - 1.
constexpr uint32_t kMarker = zipcore::kZip64Marker;

// Runs `write` on a ByteWriter that appends to a local vector and returns the bytes. The vector
// starts empty, so its size is the record's exact length and offsets into it are offsets into the
// record.
template <typename Write>
std::vector<uint8_t> Written(Write write) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  write(w);
  return out;
}

// The reader is bounded to the field's own width, not to the vector. Callers must pass an `at`
// whose whole field lies inside `b`, as nothing here checks it.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) { return ByteReader(b.data() + at, 4).U32(); }
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) { return ByteReader(b.data() + at, 2).U16(); }
uint64_t U64At(const std::vector<uint8_t>& b, size_t at) { return ByteReader(b.data() + at, 8).U64(); }

// The zip64 extra field of a central record, and its values in order.
std::vector<uint64_t> CentralZip64Values(const std::vector<uint8_t>& record) {
  // A central record keeps its name length at byte 28 and its extra length at byte 30. The extra
  // block starts after the fixed part and the name, so with "name.txt" it starts 8 bytes past
  // kCentralFixed.
  const size_t name = U16At(record, 28), extra = U16At(record, 30);
  std::string_view block(reinterpret_cast<const char*>(record.data()) + zipcore::kCentralFixed + name, extra);
  std::string_view zip64 = zipcore::FindZip64Extra(block);
  std::vector<uint64_t> values;
  // Takes whole 8-byte values only, so a 24-byte field gives three. A record with no zip64 field
  // gives an empty view and so an empty list, which is what the "all fit" case expects.
  for (size_t at = 0; at + 8 <= zip64.size(); at += 8) {
    values.push_back(ByteReader(reinterpret_cast<const uint8_t*>(zip64.data()) + at, 8).U64());
  }
  return values;
}

// A value of a central record: its 32-bit field, or its zip64 extra field's.
uint64_t CentralValue(const std::vector<uint8_t>& record, Zip64Value value) {
  // Offsets of the 32-bit fields in a central record: compressed size at 20, uncompressed size at
  // 24, local header offset at 42.
  const size_t field = value == Zip64Value::kUncompressed ? 24 : value == Zip64Value::kCompressed ? 20 : 42;
  const uint32_t v32 = U32At(record, field);
  if (v32 != kMarker) return v32;
  const size_t name = U16At(record, 28), extra = U16At(record, 30);
  std::string_view block(reinterpret_cast<const char*>(record.data()) + zipcore::kCentralFixed + name, extra);
  uint64_t v = 0;
  // The zip64 field holds only the values whose 32-bit field is the marker, so a value's place
  // depends on the ones before it. That is why both 32-bit sizes are passed: with small sizes the
  // offset is at byte 0 of the field, with both sizes past 32 bits it is at byte 16.
  EXPECT_TRUE(zipcore::ReadZip64Value(zipcore::FindZip64Extra(block), value, U32At(record, 24), U32At(record, 20), &v));
  return v;
}

// The boundary is the marker itself. A size of exactly kMarker would read as "look in the zip64
// field" if stored in place, so it moves there although 32 bits could hold it.
TEST(CentralRecord, Zip64ValuesGoOnlyWhereTheFieldCannotHoldThem) {
  const struct Case {
    const char* what;
    uint64_t uncompressed, compressed, offset;
    std::vector<uint64_t> zip64;  // the extra field's values, in order
  } cases[] = {
      {"all fit", 100, 50, 1000, {}},
      {"one below the marker fits", kMarker - 1, kMarker - 1, kMarker - 1, {}},
      {"the marker itself does not", kMarker, 50, 1000, {kMarker}},
      {"the compressed size", 100, kBig, 1000, {kBig}},
      {"the offset", 100, 50, kBig, {kBig}},
      {"all three, in the format's order", kBig + 1, kBig + 2, kBig + 3, {kBig + 1, kBig + 2, kBig + 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryRecord e;
    e.name = "name.txt";
    // The length is given because the literal has a zero byte inside, where a plain C string would
    // end. The 9 bytes are a 2-byte tag, a 2-byte length of 5 and five bytes of data.
    e.central_extra = std::string("\x55\x54\x05\x00\x01zzzz", 9);  // kept after the zip64 field
    e.comment = "comment";
    e.uncompressed_size = c.uncompressed;
    e.compressed_size = c.compressed;
    e.local_offset = c.offset;
    const std::vector<uint8_t> r = Written([&](ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
    EXPECT_EQ(U32At(r, 0), zipcore::kCentralSig);
    // RecordLength works from the record's own length fields, so a name, extra or comment length
    // that disagrees with the bytes written shows up here.
    EXPECT_EQ(zipcore::RecordLength(zipcore::kCentralSig, r.data()), r.size());
    EXPECT_EQ(CentralZip64Values(r), c.zip64);
    EXPECT_EQ(zipcore::NeedsZip64(e), !c.zip64.empty());
    EXPECT_EQ(CentralValue(r, Zip64Value::kUncompressed), c.uncompressed);
    EXPECT_EQ(CentralValue(r, Zip64Value::kCompressed), c.compressed);
    EXPECT_EQ(CentralValue(r, Zip64Value::kOffset), c.offset);
    // The last 16 bytes are the 9 of the entry's own extra field and the 7 of "comment". Finding
    // them there shows that the zip64 field goes before the other extra fields and that their
    // lengths don't disturb it.
    const std::string tail(r.end() - 9 - 7, r.end());
    EXPECT_EQ(tail, e.central_extra + e.comment);
  }
}

// Unlike a central record, a zip64 local header moves both sizes to the extra field even when they
// are small: zip64_local decides, not the values. Here 7 and 5 would fit, yet both 32-bit fields
// hold the marker.
TEST(LocalHeader, Zip64HeaderCarriesBothSizes) {
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "classic");
    EntryRecord e;
    e.name = "a.bin";
    e.local_extra = std::string("\x55\x54\x01\x00\x01", 5);
    e.uncompressed_size = 7;
    e.compressed_size = 5;
    e.zip64_local = zip64;
    const std::vector<uint8_t> h = Written([&](ByteWriter& w) { zipcore::WriteLocalHeader(w, e); });
    EXPECT_EQ(h.size(), zipcore::LocalHeaderSize(e));
    EXPECT_EQ(U32At(h, 0), zipcore::kLocalSig);
    EXPECT_EQ(U32At(h, 18), zip64 ? kMarker : 5u);
    EXPECT_EQ(U32At(h, 22), zip64 ? kMarker : 7u);
    // The zip64 field takes 20 bytes, a 4-byte tag and length plus two 8-byte sizes, and the
    // entry's own 5 bytes of extra come on top.
    EXPECT_EQ(U16At(h, 28), zip64 ? 20 + 5 : 5);
    if (zip64) {  // tag 1, 16 bytes: uncompressed, then compressed
      const size_t at = zipcore::kLocalFixed + e.name.size();
      EXPECT_EQ(U16At(h, at), zipcore::kExtraZip64);
      EXPECT_EQ(U16At(h, at + 2), 16);
      EXPECT_EQ(U64At(h, at + 4), 7u);
      EXPECT_EQ(U64At(h, at + 12), 5u);
    }
  }
}

// Each field gets its own value, so two fields swapped by the writer or the reader can't cancel
// out. The dead form must read back the same as the live one, with only LocalHeaderAt telling them
// apart.
TEST(LocalHeader, ReadsBackWhatWasWrittenLiveOrDead) {
  EntryRecord e;
  e.version_needed = 20;
  e.flags = zipcore::kFlagDescriptor;
  e.method = zipcore::kMethodDeflate;
  e.mod_time = 0x1234;
  e.mod_date = 0x5678;
  e.crc32 = 0xCAFEBABE;
  e.compressed_size = 11;
  e.uncompressed_size = 13;
  e.name = "dir/name.txt";
  e.local_extra = std::string("\x55\x54\x01\x00\x01", 5);
  const struct Case {
    const char* what;
    bool zip64;
    bool dead;
  } cases[] = {{"classic", false, false}, {"zip64", true, false}, {"dead", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e.zip64_local = c.zip64;
    const std::vector<uint8_t> b = Written([&](ByteWriter& w) {
      c.dead ? zipcore::WriteDeadLocalHeader(w, e) : zipcore::WriteLocalHeader(w, e);
    });
    const zipcore::LocalHeader h = zipcore::ReadLocalHeader(b.data());
    EXPECT_EQ(h.version_needed, 20);
    EXPECT_EQ(h.flags, zipcore::kFlagDescriptor);
    EXPECT_EQ(h.method, zipcore::kMethodDeflate);
    EXPECT_EQ(h.mod_time, 0x1234);
    EXPECT_EQ(h.mod_date, 0x5678);
    EXPECT_EQ(h.crc32, 0xCAFEBABEu);
    // ReadLocalHeader gives the 32-bit fields as they stand. For a zip64 header that is the
    // marker, and the real sizes have to be taken from the extra block at extra_at().
    EXPECT_EQ(h.compressed32, c.zip64 ? kMarker : 11u);
    EXPECT_EQ(h.uncompressed32, c.zip64 ? kMarker : 13u);
    EXPECT_EQ(h.name_length, e.name.size());
    EXPECT_EQ(h.extra_at(), zipcore::kLocalFixed + e.name.size());
    // The length covers the whole extra block, so the zip64 case is 20 bytes longer than the
    // classic one for the same entry.
    EXPECT_EQ(h.length(), b.size());
    EXPECT_EQ(zipcore::LocalHeaderAt(b.data(), false), !c.dead);
    EXPECT_TRUE(zipcore::LocalHeaderAt(b.data(), true));
  }
}

// A dead record has "DZ" in place of "PK", and a front one has "00" in place of the two bytes
// after "PK". WrittenSignatureAt undoes one such mark: "DZ00" gives back "PK00" and not a local
// signature.
TEST(Signature, ADeadMarkReadsAsTheRecordItWas) {
  const struct Case {
    const char* bytes;
    // The signature before any marking, as a little-endian number: "PJ\x03\x04" is 0x04034a50.
    uint32_t written;
    zipcore::Mark mark;
    bool local;       // LocalHeaderAt(.., false)
    bool local_dead;  // LocalHeaderAt(.., true)
  } cases[] = {
      {"PK\x03\x04", zipcore::kLocalSig, zipcore::Mark::kLive, true, true},
      {"DZ\x03\x04", zipcore::kLocalSig, zipcore::Mark::kDead, false, true},
      {"PK00", zipcore::kLocalSig, zipcore::Mark::kFront, false, false},
      {"PK\x01\x02", zipcore::kCentralSig, zipcore::Mark::kLive, false, false},
      {"DZ\x01\x02", zipcore::kCentralSig, zipcore::Mark::kDead, false, false},
      {"DZ\x05\x06", zipcore::kEndSig, zipcore::Mark::kDead, false, false},
      {"PK\x07\x08", zipcore::kDescriptorSig, zipcore::Mark::kLive, false, false},
      {"PJ\x03\x04", 0x04034a50, zipcore::Mark::kLive, false, false},
      {"DZ00", 0x30304b50, zipcore::Mark::kDead, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto* b = reinterpret_cast<const uint8_t*>(c.bytes);
    zipcore::Mark mark = zipcore::Mark::kLive;
    EXPECT_EQ(zipcore::WrittenSignatureAt(b, &mark), c.written);
    EXPECT_EQ(mark, c.mark);
    // SignatureAt gives the four bytes as they are now, so for a marked record it differs from
    // what WrittenSignatureAt returns.
    EXPECT_EQ(zipcore::SignatureAt(b), ByteReader(b, 4).U32());
    EXPECT_EQ(zipcore::LocalHeaderAt(b, false), c.local);
    EXPECT_EQ(zipcore::LocalHeaderAt(b, true), c.local_dead);
  }
  // What a marking writes over a record's start makes it read dead.
  for (bool front : {false, true}) {
    // A default entry is enough, since only the record's first bytes are overwritten and read.
    std::vector<uint8_t> b = Written([](ByteWriter& w) { zipcore::WriteLocalHeader(w, EntryRecord{}); });
    const std::string_view m = zipcore::DeadMark(front);
    std::copy(m.begin(), m.end(), b.begin());
    zipcore::Mark mark = zipcore::Mark::kLive;
    EXPECT_EQ(zipcore::WrittenSignatureAt(b.data(), &mark), zipcore::kLocalSig);
    EXPECT_EQ(mark, front ? zipcore::Mark::kFront : zipcore::Mark::kDead);
  }
}

TEST(Descriptor, ReadsEachFormItsWriterOrAnotherToolWrites) {
  EntryRecord e;
  e.crc32 = 0x01020304;
  e.compressed_size = 0x11;
  e.uncompressed_size = 0x22;
  const std::vector<uint8_t> narrow = Written([&](ByteWriter& w) { zipcore::WriteDescriptor(w, e); });
  // zip64_local chooses the width of the sizes in the descriptor, so the wide form is written from
  // the same entry with the flag set and sizes that need 64 bits.
  e.zip64_local = true;
  e.compressed_size = kBig;
  e.uncompressed_size = kBig + 1;
  const std::vector<uint8_t> wide = Written([&](ByteWriter& w) { zipcore::WriteDescriptor(w, e); });
  // Drops the 4 signature bytes. The format lets a descriptor omit them, so the caller has to say
  // through with_signature which form it expects.
  const std::vector<uint8_t> unsigned_narrow(narrow.begin() + 4, narrow.end());
  std::vector<uint8_t> bad_signature = narrow;
  bad_signature[2] = 3;
  EXPECT_EQ(narrow.size(), zipcore::DescriptorLength(true, false));
  EXPECT_EQ(wide.size(), zipcore::DescriptorLength(true, true));
  const struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the table.
    const std::vector<uint8_t>& bytes;
    size_t size;
    bool with_signature;
    bool wide;
    bool ok;
    uint64_t csize;
    uint64_t usize;
  } cases[] = {
      {"32-bit", narrow, narrow.size(), true, false, true, 0x11, 0x22},
      {"64-bit", wide, wide.size(), true, true, true, kBig, kBig + 1},
      {"without its signature", unsigned_narrow, unsigned_narrow.size(), false, false, true, 0x11, 0x22},
      {"another signature", bad_signature, bad_signature.size(), true, false, false, 0, 0},
      {"one byte short", narrow, narrow.size() - 1, true, false, false, 0, 0},
      {"64-bit cut to 32-bit's length", wide, narrow.size(), true, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipcore::Descriptor d;
    // Fatal on a mismatch, so the fields of `d` are compared only after a read that was expected
    // to succeed and did.
    ASSERT_EQ(zipcore::ReadDescriptor(c.bytes.data(), c.size, c.with_signature, c.wide, &d), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d.crc32, 0x01020304u);
    EXPECT_EQ(d.compressed_size, c.csize);
    EXPECT_EQ(d.uncompressed_size, c.usize);
  }
}

TEST(FindZip64Extra, FindsTheFieldAmongOthers) {
  const struct Case {
    const char* what;
    std::string block;
    bool found;
    size_t size;
  } cases[] = {
      {"none", std::string("\x55\x54\x01\x00\x01", 5), false, 0},
      {"after another field", std::string("\x55\x54\x01\x00\x01\x01\x00\x08\x00", 9) + "12345678", true, 8},
      {"an empty one", std::string("\x01\x00\x00\x00", 4), true, 0},
      {"cut short", std::string("\x01\x00\x10\x00", 4) + "12345678", false, 0},
      {"no block", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string_view zip64 = zipcore::FindZip64Extra(c.block);
    // A null data pointer means there is no field, while a field of length 0 gives a view that is
    // empty but not null. The size alone can't tell the two apart. A field claiming 16 bytes with
    // 8 present counts as not found.
    EXPECT_EQ(zip64.data() != nullptr, c.found);
    EXPECT_EQ(zip64.size(), c.size);
  }
}

// The offset is changed in place through a pointer and a size, so the record can't grow. An offset
// past 32 bits is therefore refused unless the record already has a zip64 slot for it.
TEST(SetCentralOffset, WritesWhereTheRecordKeepsTheOffset) {
  const struct Case {
    const char* what;
    uint64_t uncompressed, offset, moved_to;
    bool fits;
  } cases[] = {
      {"in the 32-bit field", 100, 5000, 1000, true},
      {"past what the 32-bit field holds", 100, 5000, kBig, false},
      {"in the zip64 field", 100, kBig, kBig + 10, true},
      {"in the zip64 field, behind a size", kBig, kBig, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EntryRecord e;
    e.name = "x";
    e.uncompressed_size = c.uncompressed;
    e.local_offset = c.offset;
    std::vector<uint8_t> r = Written([&](ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
    const std::vector<uint8_t> before = r;
    EXPECT_EQ(zipcore::SetCentralOffset(r.data(), r.size(), c.moved_to), c.fits);
    if (!c.fits) {
      // A refused change must leave the record byte for byte as it was.
      EXPECT_EQ(r, before);
      continue;
    }
    EXPECT_EQ(CentralValue(r, Zip64Value::kOffset), c.moved_to);
    // In the last case the offset is the second zip64 value, behind the uncompressed size. Writing
    // it to the first slot would overwrite that size and fail here.
    EXPECT_EQ(CentralValue(r, Zip64Value::kUncompressed), c.uncompressed);
  }
  // A field reading all ones with no zip64 field to hold the offset.
  EntryRecord e;
  e.name = "x";
  std::vector<uint8_t> r = Written([&](ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
  // Bytes 42 to 45 are the offset field.
  for (size_t i = 42; i < 46; ++i) r[i] = 0xFF;
  EXPECT_FALSE(zipcore::SetCentralOffset(r.data(), r.size(), 10));
  EXPECT_FALSE(zipcore::SetCentralOffset(r.data(), 40, 10));  // cut short
}

// The zip64 flag adds the zip64 end record and its locator, but each classic field still holds its
// own value when that fits. In the second case the classic record reads 3, 200 and 5000 although
// zip64 records precede it.
TEST(EndRecord, ClassicFieldsReadAllOnesWhereZip64RecordsHoldTheValue) {
  const struct Case {
    const char* what;
    uint64_t entries, cd_size, cd_offset;
    bool zip64;
  } cases[] = {
      {"classic", 3, 200, 5000, false},
      {"zip64, all values fitting", 3, 200, 5000, true},
      {"zip64 past every field", 70000, kBig, kBig + 1, true},
      {"zip64, the counts at their marker", 0xFFFF, 200, 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zipcore::EndRecord end;
    end.disk_entries = end.total_entries = c.entries;
    end.cd_size = c.cd_size;
    end.cd_offset = c.cd_offset;
    end.zip64 = c.zip64;
    end.comment = "hello";
    const std::vector<uint8_t> b = Written([&](ByteWriter& w) { zipcore::WriteEndRecord(w, end); });
    size_t at = 0;
    if (c.zip64) {
      EXPECT_EQ(U32At(b, 0), zipcore::kZip64EndSig);
      EXPECT_EQ(zipcore::RecordLength(zipcore::kZip64EndSig, b.data()), zipcore::kZip64EndFixed);
      EXPECT_EQ(U64At(b, 32), c.entries);
      EXPECT_EQ(U64At(b, 40), c.cd_size);
      EXPECT_EQ(U64At(b, 48), c.cd_offset);
      const size_t locator = zipcore::kZip64EndFixed;
      EXPECT_EQ(U32At(b, locator), zipcore::kZip64LocatorSig);
      // The zip64 end record starts where the directory ends, so with an offset of 5000 and a size
      // of 200 the locator holds 5200.
      EXPECT_EQ(U64At(b, locator + 8), c.cd_offset + c.cd_size);  // where the zip64 end record lies
      // The classic end record comes last, after the zip64 end record and the locator. Without
      // zip64, `at` stays 0.
      at = locator + zipcore::kZip64LocatorLen;
    }
    EXPECT_EQ(U32At(b, at), zipcore::kEndSig);
    EXPECT_EQ(zipcore::RecordLength(zipcore::kEndSig, b.data() + at), zipcore::kEndFixed + 5);
    EXPECT_EQ(b.size(), at + zipcore::kEndFixed + 5);
    // The classic counts are 16 bits wide and stop at their marker: 70000 entries read 0xFFFF, and
    // so do exactly 65535.
    const uint16_t count = c.entries >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(c.entries);
    EXPECT_EQ(U16At(b, at + 8), count);
    EXPECT_EQ(U16At(b, at + 10), count);
    EXPECT_EQ(U32At(b, at + 12), c.cd_size >= kMarker ? kMarker : c.cd_size);
    EXPECT_EQ(U32At(b, at + 16), c.cd_offset >= kMarker ? kMarker : c.cd_offset);
  }
}

TEST(RecordLength, MeasuresEachDirectoryRecordByItsFields) {
  std::vector<uint8_t> zip64_end = Written([](ByteWriter& w) {
    w.U32(zipcore::kZip64EndSig);
    // This size field counts the bytes after itself, and 12 bytes come before them. Plain addition
    // would wrap UINT64_MAX - 5 round to 6, a length that looks plausible, so the result has to
    // stay at UINT64_MAX.
    w.U64(UINT64_MAX - 5);  // claims more than any file holds
  });
  EXPECT_EQ(zipcore::RecordLength(zipcore::kZip64EndSig, zip64_end.data()), UINT64_MAX);
  EXPECT_EQ(zipcore::RecordHeadLength(zipcore::kCentralSig), zipcore::kCentralFixed);
  EXPECT_EQ(zipcore::RecordHeadLength(zipcore::kEndSig), zipcore::kEndFixed);
  EXPECT_EQ(zipcore::RecordHeadLength(zipcore::kZip64LocatorSig), zipcore::kZip64LocatorLen);
  // Zero is the answer for a signature that RecordHeadLength has no head length for, which covers
  // unknown ones as well.
  EXPECT_EQ(zipcore::RecordHeadLength(zipcore::kLocalSig), 0u);  // measured by its data, elsewhere
  EXPECT_EQ(zipcore::RecordHeadLength(0x12345678), 0u);
}

// After the first two reads only the byte 9 is left. The U16 that needs two bytes gives 0, not a
// partial 9, and sets ok() to false. remaining() then drops to 0, so code may read several fields
// in a row and check ok() once at the end.
TEST(ByteReader, AShortReadYieldsZerosFromThenOn) {
  const uint8_t bytes[] = {1, 0, 2, 0, 0, 0, 9};
  ByteReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.U16(), 1);
  EXPECT_EQ(r.U32(), 2u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.U16(), 0);  // one byte left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ToDosTime, LocalTimeInTheFormatsRange) {
  std::tm summer{};
  // std::tm counts years from 1900 and months from 0, so 120 and 5 are June 2020.
  summer.tm_year = 120;  // 2020-06-15 13:45:59
  summer.tm_mon = 5;
  summer.tm_mday = 15;
  summer.tm_hour = 13;
  summer.tm_min = 45;
  summer.tm_sec = 59;
  std::tm early{};
  early.tm_year = 70;  // 1970-01-01
  early.tm_mday = 1;
  std::tm far{};
  far.tm_year = 300;  // 2200
  far.tm_mday = 1;
  const struct Case {
    const char* what;
    // A pointer, so that the table can also pass null for a time that has no local form.
    const std::tm* local;
    // Time is hour << 11 | minute << 5 | seconds / 2, so 59 seconds become 29 and read back as 58.
    // Date is (year - 1980) << 9 | month << 5 | day, which makes 2020 a 40. Seven bits of year end
    // at 2107: later times become that year's last moment, and earlier or null ones become
    // midnight on 1 January 1980. The date is then 33, not 0, since months and days count from 1.
    uint16_t time, date;
  } cases[] = {
      {"a summer afternoon, seconds halved", &summer, 13 << 11 | 45 << 5 | 29, 40 << 9 | 6 << 5 | 15},
      {"before 1980", &early, 0, 1 << 5 | 1},
      {"after 2107", &far, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},
      {"no local time", nullptr, 0, 1 << 5 | 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t time = 0, date = 0;
    zipcore::ToDosTime(c.local, &time, &date);
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(date, c.date);
  }
}

}  // namespace
