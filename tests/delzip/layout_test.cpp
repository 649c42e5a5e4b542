// Where a package's records lie, measured from its bytes: each form of local
// record, what may lie between records for a rewrite to drop them, which
// positions lie inside a kept record, and what goes to the front when the
// first entry is replaced.
#include "layout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal.h"
#include "package_bytes.h"

namespace {

using delzip::Front;
using delzip::SpanResult;
using pkgbytes::Bytes;
using pkgbytes::OpenPackage;
using pkgbytes::PackageBytes;
using zipcore::EntryRecord;

// The sum starts from 0 and covers the whole string, giving the CRC-32 a zip record carries for
// stored data.
uint32_t Crc(std::string_view s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string U32(uint32_t v) {
  // Writing through the program's own ByteWriter gives the hand-built descriptors below the byte
  // order of the real records.
  return Bytes([&](zipcore::ByteWriter& w) { w.U32(v); });
}
std::string U64(uint64_t v) {
  return Bytes([&](zipcore::ByteWriter& w) { w.U64(v); });
}

const std::string kData = "the data of the entry";
const std::string kSig = U32(zipcore::kDescriptorSig);

// An entry of kData whose local header leaves CRC and sizes to a descriptor.
EntryRecord Described() {
  EntryRecord e;
  e.name = "d.txt";
  // With this flag the header alone can't tell where the record ends, so the measurer has to find
  // and check a descriptor after the data.
  e.flags = zipcore::kFlagDescriptor;
  e.crc32 = Crc(kData);
  e.compressed_size = e.uncompressed_size = kData.size();
  return e;
}

// Takes its argument by value, so the caller's entry keeps the CRC and sizes for the directory
// while the copy, with zeros, serves as the local header.
EntryRecord HeaderOnly(EntryRecord e) {
  e.crc32 = 0;
  e.compressed_size = e.uncompressed_size = 0;
  return e;
}

TEST(LocalSpan, MeasuresEachFormOfRecord) {
  const EntryRecord described = Described();
  const EntryRecord header = HeaderOnly(described);
  EntryRecord wide_header = header;  // sizes in a zip64 extra field, the fields all ones
  wide_header.zip64_local = true;
  EntryRecord stored;
  stored.name = "s.txt";
  stored.crc32 = Crc(kData);
  stored.compressed_size = stored.uncompressed_size = kData.size();
  EntryRecord wide_stored = stored;
  wide_stored.zip64_local = true;
  // The local header will claim 22 bytes of data where the directory says 21.
  EntryRecord wrong_size = stored;
  wrong_size.compressed_size += 1;
  // The fixed part of a local header is 30 bytes, so head is 35; with the 21 bytes of kData, the
  // plainest record spans 56.
  const uint64_t head = zipcore::kLocalFixed + 5;  // both names are 5 bytes
  const std::string crc = U32(described.crc32), size32 = U32(kData.size()), size64 = U64(kData.size());
  // Each row gives the directory's entry, a local header to write where it differs from that entry
  // (null where they agree), and the bytes that follow the data. The added lengths come from the
  // format: a zip64 extra field is 2 + 2 + 8 + 8 = 20 bytes, a signed descriptor 4 + 4 + 4 + 4 =
  // 16, an unsigned one 12, and a signed one with 64-bit sizes 4 + 4 + 8 + 8 = 24.
  const struct Case {
    const char* what;
    EntryRecord central;
    const EntryRecord* local;
    std::string after;
    SpanResult result;
    uint64_t span;
  } cases[] = {
      {"sizes in the header", stored, nullptr, "", SpanResult::kOk, head + kData.size()},
      {"sizes in a zip64 extra field of the header", stored, &wide_stored, "", SpanResult::kOk,
       head + 20 + kData.size()},
      {"a descriptor with its signature", described, &header, kSig + crc + size32 + size32, SpanResult::kOk,
       head + kData.size() + 16},
      {"a descriptor without its signature", described, &header, crc + size32 + size32, SpanResult::kOk,
       head + kData.size() + 12},
      {"a descriptor with 64-bit sizes", described, &wide_header, kSig + crc + size64 + size64, SpanResult::kOk,
       head + 20 + kData.size() + 24},
      {"a header whose size disagrees with the directory", stored, &wrong_size, "", SpanResult::kUnmeasurable, 0},
      {"a descriptor of another CRC", described, &header, kSig + U32(1) + size32 + size32,
       SpanResult::kUnmeasurable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageBytes p;
    p.Entry(c.central, kData, c.local, c.after);
    OpenPackage pkg(p.Finish());
    // Stops this test before entries[0] is used if the directory did not read back as one entry.
    ASSERT_EQ(pkg.dir.entries.size(), 1u);
    uint64_t span = 0;
    EXPECT_EQ(delzip::LocalSpan(pkg.file, pkg.dir.entries[0], &span), c.result);
    // The span is compared only after kOk; the 0 in the unmeasurable rows just fills the field.
    if (c.result == SpanResult::kOk) EXPECT_EQ(span, c.span);
  }
}

TEST(LocalSpan, NoLocalRecordWhereTheDirectoryPointsIsUnmeasurable) {
  PackageBytes p;
  p.Stored("a.txt", kData);
  {
    // Four bytes replace the four of the signature, so every offset stays true and the directory
    // still reads; only the record it points to is no longer one.
    OpenPackage junk("JUNK" + p.Finish().substr(4));
    uint64_t span = 0;
    EXPECT_EQ(delzip::LocalSpan(junk.file, junk.dir.entries[0], &span), SpanResult::kUnmeasurable);
  }
  OpenPackage pkg(p.Finish());
  zipcore::CentralEntry past_the_end = pkg.dir.entries[0];
  // An offset equal to the file size is the first one with no byte behind it.
  past_the_end.local_offset = pkg.dir.file_size;
  uint64_t span = 0;
  EXPECT_EQ(delzip::LocalSpan(pkg.file, past_the_end, &span), SpanResult::kUnmeasurable);
}

// A local record of kData marked dead, as an append leaves a replaced one.
std::string DeadRecord() {
  EntryRecord e;
  e.name = "old.txt";
  e.compressed_size = e.uncompressed_size = kData.size();
  std::string r = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteLocalHeader(w, e); }) + kData;
  // Only the first two bytes of the signature change. Name length and sizes stay readable, so the
  // dead record can still be measured: 30 + 7 + 21 = 58 bytes.
  std::copy_n(zipcore::kDeadMark, 2, r.begin());
  return r;
}

// An earlier directory of one entry and its end record, as written.
std::string OldDirectory() {
  EntryRecord e;
  e.name = "old.txt";
  const std::string central = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
  zipcore::EndRecord end;
  // The counts and cd_size must agree with the single central record written, or the bytes would
  // not pass for a directory with its end record.
  end.disk_entries = end.total_entries = 1;
  end.cd_size = central.size();
  return central + Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteEndRecord(w, end); });
}

TEST(MeasureForCompaction, OnlyRecordsThatNoLongerCountMayLieBetween) {
  // The filler is asked for at 40 bytes in total, and the ten 'f' bytes appended here are the body
  // that follows its 30-byte header.
  const std::vector<uint8_t> filler = delzip::FillerRecord(zipcore::kLocalFixed + 10);
  const std::string filler_bytes = std::string(filler.begin(), filler.end()) + std::string(10, 'f');
  std::string marked_directory = OldDirectory();
  // The mark goes over the first central record only; the end record behind it keeps its
  // signature.
  std::copy_n(zipcore::kDeadMark, 2, marked_directory.begin());
  // The strings go, in order, before a.txt, between a.txt and b.txt, between b.txt and the
  // directory, and after the end record. The record cut short has 40 of its 58 bytes: the 37 of
  // header and name and only 3 of the 21 of data.
  const struct Case {
    const char* what;
    std::string before, between, after_last, after_end;
    bool alias;
    bool compactable;
  } cases[] = {
      {"entries back to back", "", "", "", "", false, true},
      {"two names for one record", "", "", "", "", true, true},
      {"a stub before the first entry, kept", "MZ stub", "", "", "", false, true},
      {"a dead local record between entries", "", DeadRecord(), "", "", false, true},
      {"a dead filler record between entries", "", filler_bytes, "", "", false, true},
      {"an earlier directory before the directory", "", "", OldDirectory(), "", false, true},
      {"an earlier directory marked dead", "", "", marked_directory, "", false, true},
      {"bytes of no record between entries", "", "other tool's block", "", "", false, false},
      {"a record cut short before the directory", "", "", DeadRecord().substr(0, 40), "", false, false},
      {"bytes after the end record", "", "", "", "trailing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageBytes p;
    p.Raw(c.before);
    p.Stored("a.txt", kData);
    p.Raw(c.between);
    p.Stored("b.txt", kData + kData);
    if (c.alias) p.Alias(1, "c.txt");
    p.Raw(c.after_last);
    OpenPackage pkg(p.Finish() + c.after_end);
    delzip::Layout layout;
    EXPECT_EQ(delzip::MeasureForCompaction(pkg.file, pkg.dir, &layout), c.compactable);
    // When the package can't be compacted, the contents of layout are not checked.
    if (!c.compactable) continue;
    // Bytes before the first entry are counted rather than refused: "MZ stub" gives a prefix of 7,
    // while foreign bytes between entries make the package uncompactable.
    EXPECT_EQ(layout.prefix, c.before.size());
    std::vector<uint64_t> spans = {zipcore::kLocalFixed + 5 + kData.size(), zipcore::kLocalFixed + 5 + 2 * kData.size()};
    // Spans go by directory entry, not by record: with the alias they are 56, 77, 77, the shared
    // record being listed twice.
    if (c.alias) spans.push_back(spans.back());
    EXPECT_EQ(layout.spans, spans);
  }
}

TEST(InsideKept, PositionsAfterAKeptRecordsStartLieInside) {
  PackageBytes p;
  p.Stored("a.txt", kData);
  p.Stored("b.txt", kData);
  p.Stored("c.txt", kData);
  OpenPackage pkg(p.Finish());
  const uint64_t a = p.entry(0).local_offset, b = p.entry(1).local_offset, c = p.entry(2).local_offset;
  const delzip::EntryIndexes kept = {0, 2};  // b is replaced
  // Each record is 56 bytes, so a, b, c and the directory start at 0, 56, 112 and 168. b - 1 is
  // the last byte of a and counts as inside; cd_start is one past the end of c and does not.
  const std::vector<uint64_t> at = {a, a + 1, b - 1, b, b + 1, c, c + 4, pkg.dir.cd_start};
  EXPECT_EQ(delzip::InsideKept(pkg.file, pkg.dir, kept, at, false),
            (std::vector<bool>{false, true, true, false, false, false, true, false}));
  // The last argument decides whether a kept record's first byte counts as inside. Only the
  // answers at a and c change; b stays outside because it is dropped.
  EXPECT_EQ(delzip::InsideKept(pkg.file, pkg.dir, kept, at, true),
            (std::vector<bool>{true, true, true, false, false, true, true, false}));
}

// Thousands of small records lie within the reach of a dropped one's
// neighbours: they are measured through one window over several reads, and
// a header the window cuts at its end must read whole all the same.
TEST(InsideKept, ManySmallRecordsAcrossReads) {
  PackageBytes p;
  const size_t n = 4000;  // about 280 KB of records: several windows
  // Data lengths run from 20 to 32 bytes, so the headers don't lie at one fixed stride.
  for (size_t i = 0; i < n; ++i) p.Stored("e" + std::to_string(i) + ".txt", std::string(20 + i % 13, 'x'));
  OpenPackage pkg(p.Finish());
  delzip::EntryIndexes kept;
  std::vector<uint64_t> at;
  std::vector<bool> want;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t start = p.entry(i).local_offset;
    // Drops entries 96, 193, 290 and so on. Entry 0 is kept and no two dropped records touch, so
    // start - 1 exists and is the last byte of a kept record, which is why the first of each three
    // answers is true.
    if (i % 97 != 96) {
      kept.push_back(i);
      continue;
    }
    // A dropped record: its start and the bytes beside it.
    at.insert(at.end(), {start - 1, start, start + 1});
    want.insert(want.end(), {true, false, false});
  }
  EXPECT_EQ(delzip::InsideKept(pkg.file, pkg.dir, kept, at, false), want);
}

TEST(PlanFront, TheSmallestKeptRecordThatFitsGoesToTheFront) {
  const std::string big(200, 'B');
  // Names are 6 bytes here, so a record of kData takes 57 bytes, one of big 236 and one of "x" 37.
  // In the filler row the room is 236: big would fit exactly, but the 57-byte record is smaller
  // and wins, leaving 179 bytes over.
  const struct Case {
    const char* what;
    std::vector<std::string> data;   // the entries' data, in order
    delzip::EntryIndexes kept;
    Front front;
    size_t moved;                    // for kMove: the index into kept
  } cases[] = {
      {"the first record stays", {kData, big}, {0, 1}, Front::kLive, 0},
      {"a kept record fits exactly", {kData, big, kData}, {1, 2}, Front::kMove, 1},
      {"a kept record fits with room for a filler", {big, big, kData}, {1, 2}, Front::kMove, 1},
      {"the smaller of two that fit", {big, big, "x", kData}, {1, 2, 3}, Front::kMove, 1},
      {"none fits", {kData, big, big}, {1, 2}, Front::kNoFit, 0},
      {"nothing is kept", {kData}, {}, Front::kNoFit, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageBytes p;
    for (size_t i = 0; i < c.data.size(); ++i) p.Stored("e" + std::to_string(i) + ".txt", c.data[i]);
    OpenPackage pkg(p.Finish());
    delzip::Plan plan;
    plan.kept = c.kept;
    for (size_t i = 0; i < c.data.size(); ++i) {
      // The plan must account for each entry, so whatever is not kept is listed as dropped, in
      // directory order.
      if (std::find(c.kept.begin(), c.kept.end(), i) == c.kept.end()) plan.dropped.push_back(i);
    }
    delzip::FrontMove move;
    EXPECT_EQ(delzip::PlanFront(pkg.file, pkg.dir, plan, &move), c.front);
    if (c.front != Front::kMove) continue;
    // Two lookups: moved indexes kept, and kept indexes the package. With kept {1, 2} and moved 1,
    // the record is entry 2.
    const EntryRecord& moved = p.entry(c.kept[c.moved]);
    EXPECT_EQ(move.kept, c.moved);
    EXPECT_EQ(move.to, 0u);
    EXPECT_EQ(move.from, moved.local_offset);
    EXPECT_EQ(move.span, zipcore::kLocalFixed + moved.name.size() + moved.compressed_size);
    // The room runs from the front of the file to the first kept record, the space the dropped
    // entries leave; the moved record's own old place is not part of it.
    EXPECT_EQ(move.room, p.entry(c.kept[0]).local_offset);
  }
}

TEST(PackageShape, RecordsBeforeTheFirstEntryAndSigningBlocks) {
  // Putting "PK" back over the dead mark turns DeadRecord into a live local record that no
  // directory entry names. The signing magic counts only when it ends right where the directory
  // starts; in the last row a.txt lies between them.
  const struct Case {
    const char* what;
    std::string before, before_directory;
    bool record_before, signed_for_android;
  } cases[] = {
      {"a plain package", "", "", false, false},
      {"a stub without records", "MZ stub", "", false, false},
      {"an unnamed record before the first entry", DeadRecord().replace(0, 2, "PK"), "", true, false},
      {"a signing block before the directory", "", "signing block...APK Sig Block 42", false, true},
      {"its magic elsewhere", "APK Sig Block 42", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageBytes p;
    p.Raw(c.before);
    p.Stored("a.txt", kData);
    p.Raw(c.before_directory);
    OpenPackage pkg(p.Finish());
    EXPECT_EQ(delzip::RecordBeforeFirstEntry(pkg.file, pkg.dir), c.record_before);
    EXPECT_EQ(delzip::SignedForAndroid(pkg.file, pkg.dir), c.signed_for_android);
  }
}

}  // namespace
