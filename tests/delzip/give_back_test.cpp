// Giving packages back: installs in this process (as DZ_Add runs them), then
// the give-back (as DZ_Restore runs it), compared byte for byte with the
// package before the first install that changed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "own_text.h"
#include "add_support.h"
#include "directory.h"
#include "give_back.h"
#include "hash.h"
#include "keep.h"
#include "planted_keep.h"
#include "raw_deflate.h"
#include "system_calls.h"
#include "temp_dir.h"
#include "zip_format.h"

namespace {

using addtest::RestoreResult;
using addtest::RunRestore;

std::string Text(char c, size_t n) { return std::string(n, c); }

// n bytes that do not deflate.
std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return out;
}

// A package made by an add of its own (written anew, so no install record
// in it): the game's original, with `entries` entries.
std::string MakeOriginal(const TempDir& dir, int entries) {
  for (int i = 0; i < entries; ++i) {
    dir.Write("orig/data/e" + std::to_string(i) + ".txt", "entry " + std::to_string(i) + Text('a' + i % 26, 300 + i));
  }
  const std::string pkg = dir.prefix() + "game.pak";
  const int files = static_cast<int>(std::distance(std::filesystem::recursive_directory_iterator(dir.prefix() + "orig"),
                                                   std::filesystem::recursive_directory_iterator()));
  EXPECT_EQ(addtest::RunAdd(pkg, dir.prefix() + "orig", "*").code, files - 1);  // less the folder
  return pkg;
}

struct Install {
  std::string name;
  std::function<void(const TempDir&, const std::string& pkg)> run;
};

void AddFile(const TempDir& dir, const std::string& pkg, const std::string& name, const std::string& data) {
  static int round = 0;
  const std::string root = "pack" + std::to_string(++round);
  dir.Write(root + "/" + name, data);
  const addtest::AddResult r = addtest::RunAdd(pkg, dir.prefix() + root, name);
  ASSERT_EQ(r.code, 1) << (r.errors.empty() ? "" : r.errors.front());
}

TEST(GiveBack, EveryInstallHistoryGivesBackTheOriginal) {
  std::vector<Install> cases = {
      {"one replacement", [](const TempDir& d, const std::string& p) { AddFile(d, p, "data/e3.txt", "vertaling"); }},
      {"a new entry", [](const TempDir& d, const std::string& p) { AddFile(d, p, "data/new.txt", "uj fajl"); }},
      {"the first entry replaced (the front moves)",
       [](const TempDir& d, const std::string& p) { AddFile(d, p, "data/e0.txt", Text('z', 5000)); }},
      {"install, reinstall, a second version",
       [](const TempDir& d, const std::string& p) {
         for (const char* version : {"v1", "v1", "v2 longer text"}) {
           AddFile(d, p, "data/e1.txt", std::string("forditas ") + version);
           AddFile(d, p, "data/e5.txt", std::string("masik ") + version);
           AddFile(d, p, "data/extra.txt", std::string("extra ") + version);
         }
       }},
      {"many installs, each replacing what the last added",
       [](const TempDir& d, const std::string& p) {
         for (int i = 0; i < 12; ++i) AddFile(d, p, "data/e" + std::to_string(i % 4) + ".txt", Text('q', 100 + i));
       }},
      {"a replacement smaller than the old directory",
       [](const TempDir& d, const std::string& p) { AddFile(d, p, "data/e7.txt", "x"); }},
  };
  // Every entry that lies before the origin record replaced, a later one
  // kept: a record moved to the front must not be written over the origin
  // record. The kept entry, of a few sizes, fits the space before it and
  // reaches past the first entries.
  for (size_t size : {1200, 1400, 1600, 1800, 2000}) {
    cases.push_back({"every entry before the origin record replaced, a later one of " + std::to_string(size) +
                         " bytes kept",
                     [size](const TempDir& d, const std::string& p) {
                       AddFile(d, p, "data/e5.txt", "forditas");
                       AddFile(d, p, "data/zz.txt", Noise(size, 7));
                       for (int i = 0; i < 20; ++i) {
                         d.Write("last/data/e" + std::to_string(i) + ".txt", "uj " + std::to_string(i));
                       }
                       EXPECT_EQ(addtest::RunAdd(p, d.prefix() + "last", "data/e*.txt").code, 20);
                     }});
  }
  for (const Install& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pkg = MakeOriginal(dir, 20);
    const std::string original = ReadAll(pkg);
    c.run(dir, pkg);
    ASSERT_NE(ReadAll(pkg), original);
    const RestoreResult plan = RunRestore(pkg, dir.prefix(), true);
    EXPECT_EQ(plan.code, DZ_RESTORED) << (plan.errors.empty() ? "" : plan.errors.front());
    EXPECT_GT(plan.planned_bytes, 0u);
    const RestoreResult r = RunRestore(pkg, dir.prefix());
    EXPECT_EQ(r.code, DZ_RESTORED) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_TRUE(ReadAll(pkg) == original);
    EXPECT_FALSE(std::filesystem::exists(pkg + ".dzundo"));
    // Given back, it is an original again: an install over it starts anew.
    AddFile(dir, pkg, "data/e2.txt", "again");
    EXPECT_EQ(RunRestore(pkg, dir.prefix()).code, DZ_RESTORED);
    EXPECT_TRUE(ReadAll(pkg) == original);
  }
}

// A keep record a rewrite wrote does not map the directory's records; the
// next install maps them again from the origin record (the original's
// records it left as they were taken from there), and the package still
// gives back its original.
TEST(GiveBack, TheNextInstallMapsTheRecordsOfAKeepARewriteWrote) {
  TempDir dir;
  const std::string pkg = MakeOriginal(dir, 20);
  const std::string original = ReadAll(pkg);
  auto keep_of = [&pkg] {
    zipcore::File f;
    EXPECT_TRUE(f.Open(pkg, zipcore::File::Mode::kRead));
    zipcore::Directory d;
    EXPECT_EQ(zipcore::ReadDirectory(f, &d), zipcore::ReadError::kNone);
    zipcore::Keep keep;
    uint64_t at = 0;
    bool kept = false;
    int err = 0;
    EXPECT_TRUE(zipcore::KeepOf(f, d, &keep, &at, &kept, &err));
    EXPECT_TRUE(kept);
    return keep;
  };
  // Installs that each replace what the last one added, until the unused
  // space makes one write the package anew.
  int installs = 0;
  for (; installs < 40 && (installs == 0 || keep_of().records.known); ++installs) {
    AddFile(dir, pkg, "data/e" + std::to_string(installs % 4) + ".txt", Noise(3000, installs));
  }
  ASSERT_FALSE(keep_of().records.known) << "no install wrote the package anew";
  AddFile(dir, pkg, "data/e9.txt", "forditas");
  const zipcore::Keep keep = keep_of();
  ASSERT_TRUE(keep.records.known);
  EXPECT_TRUE(std::any_of(keep.records.pieces.begin(), keep.records.pieces.end(),
                          [](const zipcore::RecordsMap::Piece& p) { return p.from != zipcore::RecordsMap::kOut; }));
  AddFile(dir, pkg, "data/e9.txt", "forditas ujra");
  EXPECT_EQ(RunRestore(pkg, dir.prefix()).code, DZ_RESTORED);
  EXPECT_TRUE(ReadAll(pkg) == original);
}

// What cannot be given back is refused, byte-identical, with a reason.
// A package with no keep of ours is given back only when nothing of ours
// is in it either: then it has nothing to give back (DZ_UNTOUCHED, no
// message). One that shows an install's changes is refused, and says why.
TEST(GiveBack, RefusesWhatNoInstallOfOursKept) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&, const std::string& pkg)> change;  // after one install
    Hu reason;  // Hu::kEnd: nothing to give back
  };
  const std::vector<Case> cases = {
      {"never installed", nullptr, Hu::kEnd},
      {"bytes appended after the end record since (a patch)",
       [](const TempDir&, const std::string& p) { WriteAll(p, ReadAll(p) + "patched"); }, Hu::kGiveBackChanged},
      {"written anew since (an update)",
       [](const TempDir& d, const std::string& p) {
         // The package as another program writes it: the same entries, anew.
         std::filesystem::remove(p);
         MakeOriginal(d, 21);
       },
       Hu::kEnd},
      {"its keep record damaged",
       [](const TempDir&, const std::string& p) {
         std::string bytes = ReadAll(p);
         const size_t footer = bytes.rfind("tarnkeep");
         ASSERT_NE(footer, std::string::npos);
         bytes[footer] = 'T';
         WriteAll(p, bytes);
       },
       Hu::kGiveBackNoKeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pkg = MakeOriginal(dir, 10);
    if (c.change) {
      AddFile(dir, pkg, "data/e3.txt", "forditas");
      c.change(dir, pkg);
    }
    const std::string before = ReadAll(pkg);
    for (bool plan_only : {true, false}) {
      const RestoreResult r = RunRestore(pkg, dir.prefix(), plan_only);
      EXPECT_TRUE(ReadAll(pkg) == before);
      if (c.reason == Hu::kEnd) {
        EXPECT_EQ(r.code, DZ_UNTOUCHED);
        EXPECT_TRUE(r.errors.empty());
        continue;
      }
      EXPECT_EQ(r.code, DZ_ERR_ABORT);
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors[0], OwnTextUtf8(Hu::kCannotGiveBack, {pkg, OwnTextUtf8(c.reason)}) + " " +
                                 OwnTextUtf8(Hu::kNotChanged));
    }
  }
}

// A pack can ship a package of its own whose keep record (and an origin
// record beside it), check sums and hashes valid, claim more than the
// package holds, or places that do not agree. The give-back refuses them,
// byte-identical, and an install takes such a package as a new original,
// which its give-back then gives back. A claim at the bound is given back.
TEST(GiveBack, RecordsThatClaimMoreThanThePackageHoldsAreRefused) {
  struct Case {
    std::string name;
    planted::Claim claim;
    Hu reason;  // Hu::kEnd: given back
  };
  // The installed package: ten entries and a large one, with 11 records.
  TempDir dir;
  const std::string pkg = MakeOriginal(dir, 10);
  AddFile(dir, pkg, "data/big.bin", Noise(600'000, 3));
  const std::string installed = ReadAll(pkg);
  const uint64_t records = 11;
  uint64_t keep_at = 0;
  {
    zipcore::File f;
    ASSERT_TRUE(f.Open(pkg, zipcore::File::Mode::kRead));
    zipcore::Directory d;
    ASSERT_EQ(zipcore::ReadDirectory(f, &d), zipcore::ReadError::kNone);
    zipcore::Keep k;
    bool kept = false;
    int err = 0;
    ASSERT_TRUE(zipcore::KeepOf(f, d, &k, &keep_at, &kept, &err) && kept);
  }
  auto bound = [&](const zipcore::Keep& k) { return zipcore::MostOriginalDirectory(k.tail_length, records); };
  // An original in place whose directory is the package's bytes ending where
  // the keep record starts, `over` bytes over the bound.
  auto in_place = [&](uint64_t over) {
    return [&, over](zipcore::Keep& k, zipcore::ByteBuffer& o) {
      planted::ClaimInPlace(k, o, installed, keep_at - bound(k) - over, keep_at);
    };
  };
  const std::vector<Case> cases = {
      {"an original directory in place at the bound", {in_place(0), nullptr}, Hu::kEnd},
      {"an original directory in place a byte over the bound", {in_place(1), nullptr}, Hu::kGiveBackOverclaims},
      {"an original in place larger than the package",
       {[](zipcore::Keep& k, zipcore::ByteBuffer&) { k.orig_size += 64 << 20; }, nullptr}, Hu::kGiveBackOverclaims},
      {"an original in place reaching into the keep record",
       {[&](zipcore::Keep& k, zipcore::ByteBuffer& o) { planted::ClaimInPlace(k, o, installed, keep_at - 999, keep_at + 1); },
        nullptr},
       Hu::kGiveBackChanged},
      {"dead structures that end past the original",
       {[](zipcore::Keep& k, zipcore::ByteBuffer&) { k.dead_end = k.orig_size + 1; }, nullptr}, Hu::kGiveBackChanged},
      {"an original directory in place that is not the one it names",
       {[](zipcore::Keep& k, zipcore::ByteBuffer&) { k.identity[3] ^= 1; }, nullptr}, Hu::kGiveBackOriginDamaged},
      {"dead structures that do not end where it says",
       {[](zipcore::Keep& k, zipcore::ByteBuffer&) { k.dead_end -= 1; }, nullptr}, Hu::kGiveBackOriginDamaged},
      {"a whole original as large as the bytes before its origin record",
       {[&](zipcore::Keep& k, zipcore::ByteBuffer& o) { planted::ClaimZeros(k, o, keep_at); }, nullptr}, Hu::kEnd},
      {"a whole original larger than the package",
       {[&](zipcore::Keep& k, zipcore::ByteBuffer& o) { planted::ClaimZeros(k, o, 2 * installed.size()); }, nullptr},
       Hu::kGiveBackOverclaims},
      {"an origin record reaching past the package's end",
       {[](zipcore::Keep& k, zipcore::ByteBuffer& o) { planted::ClaimZeros(k, o, 64 << 10); },
        [](zipcore::Keep& k) { k.origin_length += 1 << 20; }},
       Hu::kGiveBackOverclaims},
      {"an origin chunk holding more than its share of the image",
       {[](zipcore::Keep& k, zipcore::ByteBuffer& origin) {
          const std::vector<uint8_t> image((256 << 10) + 1000, 0);
          const std::span<const uint8_t> parts[] = {image};
          k.orig_cd = k.dead_end = 0;
          k.orig_size = image.size();
          k.identity = zipcore::OriginalIdentity(k.orig_size, k.orig_cd, parts);
          std::vector<uint8_t> packed(zipcore::DeflateBound(image.size()));
          packed.resize(zipcore::DeflateFastInto(image, packed));
          std::vector<uint8_t> body;
          zipcore::ByteWriter w(&body);
          w.Bytes("tarnorig");
          w.U32(2);
          w.U64(k.orig_size);
          w.U64(k.orig_cd);
          w.U64(image.size());
          w.U32(1);  // one chunk for it all
          w.U64(image.size());
          w.U64(packed.size());
          w.Bytes(packed.data(), packed.size());
          origin = zipcore::SealBody(body);
        },
        nullptr},
       Hu::kGiveBackOriginDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(pkg, installed);
    ASSERT_TRUE(planted::Replant(pkg, c.claim));
    const std::string before = ReadAll(pkg);
    if (c.reason == Hu::kEnd) {
      EXPECT_EQ(RunRestore(pkg, dir.prefix(), true).code, DZ_RESTORED);
      EXPECT_EQ(RunRestore(pkg, dir.prefix()).code, DZ_RESTORED);
      EXPECT_LE(std::filesystem::file_size(pkg), before.size());
      continue;
    }
    for (bool plan_only : {true, false}) {
      const RestoreResult r = RunRestore(pkg, dir.prefix(), plan_only);
      EXPECT_EQ(r.code, DZ_ERR_ABORT);
      EXPECT_EQ(r.errors, std::vector<std::string>{OwnTextUtf8(Hu::kCannotGiveBack, {pkg, OwnTextUtf8(c.reason)}) +
                                                   " " + OwnTextUtf8(Hu::kNotChanged)});
      EXPECT_TRUE(ReadAll(pkg) == before);
    }
    // No keep of ours: an install takes the package as it is for its
    // original. (A damaged origin record leaves the keep record ours.)
    if (c.reason != Hu::kGiveBackOverclaims) continue;
    AddFile(dir, pkg, "data/e3.txt", "forditas");
    EXPECT_EQ(RunRestore(pkg, dir.prefix()).code, DZ_RESTORED);
    EXPECT_TRUE(ReadAll(pkg) == before);
  }
}

// A pack's own file can hold the bytes of a keep record (copied from another
// install of the same game): stored as the last entry before the directory,
// it lies inside a live entry, so it is nobody's keep: the package holds
// nothing of ours to give back.
TEST(GiveBack, AKeepRecordInsideAnEntryIsNobodys) {
  TempDir dir;
  const std::string pkg = MakeOriginal(dir, 10);
  AddFile(dir, pkg, "data/e3.txt", "forditas");
  // The installed package's tail, from its keep record on, as a file.
  const std::string installed = ReadAll(pkg);
  const size_t footer = installed.rfind("tarnkeep");
  ASSERT_NE(footer, std::string::npos);
  const size_t length = std::stoull(installed.substr(footer + 8, 16), nullptr, 16);
  const std::string forged = installed.substr(footer - length, length + 24);
  // Another copy of the game, written with that file as its last entry,
  // stored (as another tool would have installed it).
  TempDir other;
  other.Write("orig/zz.jpg", forged);
  const std::string victim = MakeOriginal(other, 10);
  const std::string before = ReadAll(victim);
  {
    // The forged record ends right where the directory starts, as ours do.
    zipcore::File f;
    ASSERT_TRUE(f.Open(victim, zipcore::File::Mode::kRead));
    zipcore::Directory d;
    ASSERT_EQ(zipcore::ReadDirectory(f, &d), zipcore::ReadError::kNone);
    ASSERT_EQ(before.rfind("tarnkeep") + 24, d.cd_start);
  }
  const RestoreResult r = RunRestore(victim, other.prefix());
  EXPECT_EQ(r.code, DZ_UNTOUCHED);
  EXPECT_TRUE(ReadAll(victim) == before);
}

// Side files at the journal's name that a give-back did not write (a pack
// can plant any): the next opening sets them aside and leaves the installed
// package byte-identical, and a give-back then gives back the original.
// While it lives, the bytes the file layer reads are counted.
class CountedReads {
 public:
  CountedReads() {
    bytes = 0;
    zipcore::SystemCalls& t = zipcore::SystemCallsForTest();
    t.read = [](int fd, void* buf, size_t n) { return Count(zipcore::SystemCallsOfTheSystem().read(fd, buf, n)); };
    t.pread = [](int fd, void* buf, size_t n, off_t at) {
      return Count(zipcore::SystemCallsOfTheSystem().pread(fd, buf, n, at));
    };
  }
  ~CountedReads() { zipcore::SystemCallsForTest() = zipcore::SystemCallsOfTheSystem(); }
  CountedReads(const CountedReads&) = delete;
  CountedReads& operator=(const CountedReads&) = delete;
  static inline uint64_t bytes = 0;

 private:
  static ssize_t Count(ssize_t n) {
    if (n > 0) bytes += static_cast<uint64_t>(n);
    return n;
  }
};

// The keep record that ends where the package's directory starts, as it
// lies there (no proof beyond its check sum), and that place.
zipcore::Keep KeepRecordOf(const std::string& pkg, uint64_t* cd_start) {
  zipcore::File f;
  EXPECT_TRUE(f.Open(pkg, zipcore::File::Mode::kRead));
  zipcore::Directory d;
  EXPECT_EQ(zipcore::ReadDirectory(f, &d), zipcore::ReadError::kNone);
  const std::string bytes = ReadAll(pkg);
  zipcore::Keep keep;
  uint64_t length = 0;
  EXPECT_TRUE(zipcore::ParseKeepEndingAt(
      {reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<size_t>(d.cd_start)}, &keep, &length));
  *cd_start = d.cd_start;
  return keep;
}

// A journal of the give-back's form: the token of a record past the
// package's end, where it lies, a keep record; the check sum over them.
std::string GiveJournal(const std::string& token, uint64_t token_at, const zipcore::Keep& keep) {
  const std::vector<uint8_t> record = zipcore::EncodeKeep(keep);
  std::vector<uint8_t> b;
  zipcore::ByteWriter w(&b);
  w.Bytes("DZGIVE3\n");
  w.Bytes(token);
  w.U64(token_at);
  w.U64(record.size());
  w.Bytes(record.data(), record.size());
  w.U64(zipcore::Hash64(b));
  return std::string(b.begin(), b.end());
}

TEST(GiveBack, PlantedGiveBackJournalsAreSetAside) {
  TempDir dir;
  const std::string pkg = MakeOriginal(dir, 10);
  const std::string original = ReadAll(pkg);
  AddFile(dir, pkg, "data/e3.txt", "forditas");
  const std::string installed = ReadAll(pkg);
  const uint64_t size = std::filesystem::file_size(pkg);
  auto journal = [](const std::string& token, uint64_t token_at, const zipcore::Keep& keep) {
    return GiveJournal(token, token_at, keep);
  };
  // The package's own keep record, as a pack could copy it.
  uint64_t cd_start = 0;
  const zipcore::Keep own = KeepRecordOf(pkg, &cd_start);
  // A keep naming the installed package's own bytes as the original, given
  // back already (as if only the journal's removal were left).
  auto as_given_back = [&](uint64_t orig_cd) {
    zipcore::Keep k = own;
    k.orig_size = size;
    k.orig_cd = k.dead_end = orig_cd;
    const std::span<const uint8_t> image[] = {
        {reinterpret_cast<const uint8_t*>(installed.data()) + orig_cd, static_cast<size_t>(size - orig_cd)}};
    k.identity = zipcore::OriginalIdentity(size, orig_cd, image);
    return k;
  };
  const std::string token(16, 'k');
  struct Case {
    std::string what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"the package's own keep record, a token it does not hold", journal(token, size, own)},
      {"a place where no token record lies", journal(token, cd_start - 7, own)},
      {"a place past the package's end", journal(token, size + 100, own)},
      {"torn", journal(token, size, own).substr(0, 30)},
      {"a check sum that does not hold", journal(token, size, own).replace(20, 1, "x")},
      // It still holds a keep record of ours.
      {"the installed package named as the original, given back", journal(token, size, as_given_back(cd_start))},
      {"the same, from its end record on", journal(token, size, as_given_back(size - 22))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(pkg, installed);
    WriteAll(pkg + ".dzundo", c.bytes);
    {
      // Set aside after a few small reads, however large the file: 100 MiB
      // behind its head (sparse).
      std::filesystem::resize_file(pkg + ".dzundo", std::max<uint64_t>(c.bytes.size(), uint64_t{100} << 20));
      const CountedReads reads;
      EXPECT_EQ(addtest::RunAdd(pkg, dir.prefix() + "orig", "nothing-matches-this").code, 0);
      EXPECT_LT(CountedReads::bytes, 256u << 10);
    }
    EXPECT_FALSE(std::filesystem::exists(pkg + ".dzundo"));
    EXPECT_TRUE(ReadAll(pkg) == installed);
    WriteAll(pkg + ".dzundo", c.bytes);
    EXPECT_EQ(addtest::RunAdd(pkg, dir.prefix() + "orig", "nothing-matches-this").code, 0);
    EXPECT_FALSE(std::filesystem::exists(pkg + ".dzundo"));
    EXPECT_TRUE(ReadAll(pkg) == installed);
    WriteAll(pkg + ".dzundo", c.bytes);
    const RestoreResult r = RunRestore(pkg, dir.prefix());
    EXPECT_EQ(r.code, DZ_RESTORED) << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_FALSE(std::filesystem::exists(pkg + ".dzundo"));
    EXPECT_TRUE(ReadAll(pkg) == original);
  }
}

// A pack that ships a package of its own can ship a give-back journal
// beside it and put the journal's token into the package. The keep it
// holds claims an original of 32 MiB: more than the package held, so the
// journal is set aside and nothing is written from it.
TEST(GiveBack, AGiveBackJournalClaimingMoreThanThePackageHeldIsSetAside) {
  TempDir dir;
  const std::string pkg = MakeOriginal(dir, 10);
  AddFile(dir, pkg, "data/e3.txt", "forditas");
  ASSERT_TRUE(planted::Replant(pkg, {[](zipcore::Keep& k, zipcore::ByteBuffer& origin) {
                                       planted::ClaimZeros(k, origin, 32 << 20);
                                     },
                                     nullptr}));
  const std::string installed = ReadAll(pkg);
  uint64_t cd_start = 0;
  const zipcore::Keep keep = KeepRecordOf(pkg, &cd_start);
  zipcore::AddToken token;
  token.fill('t');
  const std::vector<uint8_t> record = zipcore::TokenRecord(token);
  const std::string held = installed + std::string(record.begin(), record.end());
  WriteAll(pkg, held);
  WriteAll(pkg + ".dzundo", GiveJournal(std::string(token.begin(), token.end()), installed.size(), keep));
  RunRestore(pkg, dir.prefix());
  EXPECT_FALSE(std::filesystem::exists(pkg + ".dzundo"));
  EXPECT_TRUE(ReadAll(pkg) == held);
}

}  // namespace
