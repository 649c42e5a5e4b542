// The keep records' own rules: a record reads back as written whatever its
// length, holds no signature a scanning reader could take for a record
// (K2), and keeps only the first write of each place.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "keep.h"
#include "raw_deflate.h"

namespace {

bool HoldsSignature(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 'P' && bytes[i + 1] == 'K') return true;
  }
  return false;
}

TEST(KeepRecord, ReadsBackAsWrittenAndHoldsNoSignature) {
  std::mt19937 rng(7);
  for (size_t kept = 0; kept < 40; ++kept) {
    zipcore::Keep k;
    for (auto& b : k.token) b = static_cast<uint8_t>(rng());
    k.orig_size = 0x504B0304504B0102u;  // values that hold signatures themselves
    k.orig_cd = 0x504B0506;
    k.origin_at = 77;
    k.origin_length = kept * 3;
    k.origin_hash = rng();
    k.tail_length = 0x4B50;
    k.tail_hash = rng();
    for (size_t i = 0; i < kept; ++i) {
      k.kept.push_back({i * 10, std::vector<uint8_t>{'P', 'K', 3, 4}});
      k.kept.back().bytes.resize(1 + i % 4);
    }
    const std::vector<uint8_t> record = zipcore::EncodeKeep(k);
    EXPECT_EQ(record.size(), zipcore::KeepLength(k));
    // Spread in the bytes it was built in, which never grew: a body that
    // grew while held took twice its capacity beside itself.
    EXPECT_EQ(record.capacity(), record.size());
    const std::vector<uint8_t> moved = zipcore::EncodeKeep(zipcore::Keep(k));  // the form that lets go of its bytes
    EXPECT_EQ(moved, record);
    EXPECT_EQ(moved.capacity(), moved.size());
    EXPECT_FALSE(HoldsSignature(record)) << kept;
    zipcore::Keep back;
    uint64_t length = 0;
    ASSERT_TRUE(zipcore::ParseKeepEndingAt(record, &back, &length)) << kept;
    EXPECT_EQ(length, record.size());
    EXPECT_EQ(back.token, k.token);
    EXPECT_EQ(back.orig_size, k.orig_size);
    EXPECT_EQ(back.tail_hash, k.tail_hash);
    ASSERT_EQ(back.kept.size(), k.kept.size());
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(back.kept[i].bytes, k.kept[i].bytes);
    // Any byte changed, and it is no keep record.
    std::vector<uint8_t> damaged = record;
    damaged[record.size() / 3] ^= 0x01;
    EXPECT_FALSE(zipcore::ParseKeepEndingAt(damaged, &back, &length)) << kept;
  }
}

TEST(KeepRecord, AMapsRecordsWrittenInPiecesFromSpansMakeTheSameRecord) {
  // A close hands the records its map writes out as spans of the directory
  // and the record goes out a piece at a time: the same bytes as the
  // record of the map holding them, at lengths around the writer's buffers,
  // and no piece that is the record whole.
  std::mt19937 rng(5);
  for (size_t n : {0u, 6u, 7u, 65535u, 65536u, 262143u, 262144u, 262151u, 1000003u}) {
    std::vector<uint8_t> records(n);
    for (auto& b : records) b = static_cast<uint8_t>(rng() % 4 == 0 ? 'P' : rng());
    zipcore::Keep k;
    k.orig_cd = 4096;
    k.orig_size = 8192;
    for (size_t i = 0; i < 9; ++i) k.kept.push_back({i * 100, std::vector<uint8_t>{'P', 'K', 1, 2}});
    k.records.known = true;
    if (n > 0) k.records.pieces = {{zipcore::RecordsMap::kOut, n}};
    k.records.out = records;
    const std::vector<uint8_t> whole = zipcore::EncodeKeep(k);
    k.records.out.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n / 5));
    const std::span<const uint8_t> rest(records.data() + n / 5, n - n / 5);
    const std::span<const uint8_t> parts[] = {rest.first(rest.size() / 2), {}, rest.subspan(rest.size() / 2)};
    std::vector<uint8_t> written;
    size_t largest = 0;
    ASSERT_TRUE(zipcore::WriteKeep(k, parts, [&](const uint8_t* p, size_t len) {
      written.insert(written.end(), p, p + len);
      largest = std::max(largest, len);
      return true;
    }));
    EXPECT_EQ(written, whole) << n;
    EXPECT_LE(largest, size_t{256} << 10) << n;
    EXPECT_FALSE(HoldsSignature(written)) << n;
    zipcore::Keep back;
    uint64_t length = 0;
    ASSERT_TRUE(zipcore::ParseKeepEndingAt(written, &back, &length)) << n;
    EXPECT_EQ(back.records.out, records) << n;
    // A put that fails stops the record there.
    size_t puts = 0;
    EXPECT_FALSE(zipcore::WriteKeep(k, parts, [&](const uint8_t*, size_t) { return ++puts > 1 && false; }));
    EXPECT_EQ(puts, 1u) << n;
  }
}

TEST(KeepRecord, OriginRecordsOfEveryLengthGiveTheImageBack) {
  std::mt19937 rng(11);
  for (size_t n : {0u, 1u, 6u, 7u, 8u, 55u, 56u, 57u, 4096u, 100000u, 2621440u}) {
    std::vector<uint8_t> image(n);
    for (auto& b : image) b = static_cast<uint8_t>(rng() % 3 == 0 ? 'P' : rng());
    // In parts as a session hands them (a head, none, the rest): the same
    // record as for the image whole.
    const std::span<const uint8_t> parts[] = {std::span(image).first(n / 3), {}, std::span(image).subspan(n / 3)};
    const std::span<const uint8_t> whole[] = {image};
    zipcore::Keep k;
    k.orig_cd = 1000;
    k.orig_size = 1000 + n;
    const zipcore::ByteBuffer origin = zipcore::EncodeOrigin(k.orig_size, k.orig_cd, parts);
    const zipcore::ByteBuffer same = zipcore::EncodeOrigin(k.orig_size, k.orig_cd, whole);
    EXPECT_TRUE(std::equal(origin.begin(), origin.end(), same.begin(), same.end())) << n;
    EXPECT_FALSE(HoldsSignature(origin)) << n;
    k.origin_hash = zipcore::Hash64(origin);
    zipcore::ByteBuffer back;
    ASSERT_TRUE(zipcore::DecodeOrigin(origin, k, &back)) << n;
    EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin(), image.end())) << n;
    k.orig_size += 1;  // another original's fields
    EXPECT_FALSE(zipcore::DecodeOrigin(origin, k, &back)) << n;
  }
}

// The origin record's deflate stream is plain deflate whichever library
// wrote it: a package written by the Windows build (zlib) is read by the
// Linux one (libdeflate) and back, and a stream that is not exactly the
// image's length is refused.
TEST(KeepRecord, OriginStreamsOfEitherLibraryReadBackExactly) {
  std::mt19937 rng(5);
  std::vector<uint8_t> image(300000);
  for (auto& b : image) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 'a' + rng() % 8);
  auto zlib_deflate = [&](int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(image.size())));
    z.next_in = image.data();
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  std::vector<uint8_t> fast(zipcore::DeflateBound(image.size()));
  fast.resize(zipcore::DeflateFastInto(image, fast));
  for (const std::vector<uint8_t>& packed : {fast, zlib_deflate(1), zlib_deflate(9)}) {
    std::vector<uint8_t> back(image.size());
    ASSERT_TRUE(zipcore::InflateExactly(packed, back));
    EXPECT_EQ(back, image);
    // zlib reads it too.
    std::fill(back.begin(), back.end(), 0);
    uLongf length = static_cast<uLongf>(back.size());
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(length);
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    EXPECT_EQ(back, image);

    std::vector<uint8_t> shorter(image.size() - 1), longer(image.size() + 1);
    std::vector<uint8_t> cut(packed.begin(), packed.end() - 1), extra(packed);
    extra.push_back(0);
    EXPECT_FALSE(zipcore::InflateExactly(packed, shorter));
    EXPECT_FALSE(zipcore::InflateExactly(packed, longer));
    EXPECT_FALSE(zipcore::InflateExactly(cut, back));
    EXPECT_FALSE(zipcore::InflateExactly(extra, back));
  }
}

TEST(KeepRecord, OnlyTheFirstWriteOfAPlaceIsKept) {
  zipcore::Keep k;
  auto bytes = [](char c, size_t n) { return std::vector<uint8_t>(n, static_cast<uint8_t>(c)); };
  zipcore::KeepFirst(&k, 10, bytes('a', 4));   // [10, 14)
  zipcore::KeepFirst(&k, 12, bytes('b', 6));   // [14, 18) is new
  zipcore::KeepFirst(&k, 0, bytes('c', 20));   // [0, 10) and [18, 20) are new
  std::string seen(20, '.');
  for (const zipcore::KeptBytes& r : k.kept) {
    for (size_t i = 0; i < r.bytes.size(); ++i) seen[r.at + i] = static_cast<char>(r.bytes[i]);
  }
  EXPECT_EQ(seen, "ccccccccccaaaabbbbcc");
  for (size_t i = 1; i < k.kept.size(); ++i) EXPECT_LE(k.kept[i - 1].at + k.kept[i - 1].bytes.size(), k.kept[i].at);
}

}  // namespace

namespace {

// Many places kept at once, in no order, over kept ranges: each kept once,
// the first write winning, in about n log n steps.
TEST(KeepRecord, ManyPlacesAreKeptInOnePass) {
  auto run = [](uint64_t n, zipcore::Keep* k) {
    for (uint64_t i = 0; i < n; i += 3) k->kept.push_back({i * 16 + 2, std::vector<uint8_t>(2, 'k')});
    static constexpr uint8_t kNew[4] = {'n', 'n', 'n', 'n'};
    std::vector<zipcore::KeptWrite> writes;
    for (uint64_t i = 0; i < n; ++i) writes.push_back({((i * 7919) % n) * 16, kNew});
    const uint64_t before = zipcore::bookkeeping_steps;
    zipcore::KeepFirstAll(k, writes);
    return zipcore::bookkeeping_steps - before;
  };
  zipcore::Keep small, large;
  const uint64_t small_steps = run(10'000, &small), large_steps = run(20'000, &large);
  EXPECT_LT(large_steps, small_steps * 5 / 2) << small_steps << " then " << large_steps;
  // Every write's four bytes, less the two a kept range held before it.
  std::string seen(20'000 * 16, '.');
  for (size_t i = 0; i < large.kept.size(); ++i) {
    const zipcore::KeptBytes& r = large.kept[i];
    if (i > 0) ASSERT_LE(large.kept[i - 1].at + large.kept[i - 1].bytes.size(), r.at);
    for (size_t j = 0; j < r.bytes.size(); ++j) seen[r.at + j] = static_cast<char>(r.bytes[j]);
  }
  for (uint64_t i = 0; i < 20'000; ++i) {
    ASSERT_EQ(seen.substr(i * 16, 4), i % 3 == 0 ? "nnkk" : "nnnn") << i;
  }
}

}  // namespace
