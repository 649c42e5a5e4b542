// The journal: an interrupted session is rolled forward to the adds it
// finished (or back, with none), a finished one kept, and a journal that
// does not prove it belongs (torn, stale, planted) never changes the
// package.
#include "journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "interrupted_add.h"
#include "system_calls.h"
#include "temp_dir.h"
#include "zip_format.h"

namespace fs = std::filesystem;
using zipcore::File;
using zipcore::Recovery;

namespace {

// A package with one stored entry, "a.txt", as records.
struct SmallZip {
  std::string local, central, end;
  std::string bytes() const { return local + central + end; }
};

zipcore::EntryRecord Entry(const std::string& name, uint64_t offset) {
  zipcore::EntryRecord e;
  e.version_needed = 10;
  e.name = name;
  e.local_offset = offset;
  return e;
}

std::string Bytes(const std::function<void(zipcore::ByteWriter&)>& write) {
  std::vector<uint8_t> out;
  zipcore::ByteWriter w(&out);
  write(w);
  return {out.begin(), out.end()};
}

std::string EndOf(uint64_t entries, uint64_t cd_size, uint64_t cd_offset) {
  zipcore::EndRecord end;
  end.disk_entries = end.total_entries = entries;
  end.cd_size = cd_size;
  end.cd_offset = cd_offset;
  return Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteEndRecord(w, end); });
}

SmallZip MakeSmallZip() {
  SmallZip z;
  const zipcore::EntryRecord a = Entry("a.txt", 0);
  z.local = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteLocalHeader(w, a); });
  z.central = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, a); });
  z.end = EndOf(1, z.central.size(), z.local.size());
  return z;
}

// A package of `count` stored entries "e0.txt"... with `data` each.
std::string PackageOf(size_t count, const std::string& data = "data") {
  std::string locals, central;
  for (size_t i = 0; i < count; ++i) {
    zipcore::EntryRecord e = Entry("e" + std::to_string(i) + ".txt", locals.size());
    e.compressed_size = e.uncompressed_size = data.size();
    locals += Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteLocalHeader(w, e); }) + data;
    central += Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
  }
  return locals + central + EndOf(count, central.size(), locals.size());
}

std::vector<std::string> NamesOf(const std::string& path) {
  File f;
  EXPECT_TRUE(f.Open(path, File::Mode::kRead));
  zipcore::Directory dir;
  EXPECT_EQ(zipcore::ReadDirectory(f, &dir), zipcore::ReadError::kNone);
  std::vector<std::string> names;
  for (const zipcore::CentralEntry& e : dir.entries) names.emplace_back(dir.Name(e));
  return names;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "data.pak").string();
    WriteAll(path_, PackageOf(3));
  }
  Recovery Recover() {
    File f;
    EXPECT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    Recovery what;
    int err = 0;
    EXPECT_TRUE(zipcore::Recover(PlaceOf(path_), f, &what, &err)) << err;
    return what;
  }
  // A recovery that must fail: the system error it gives.
  int FailedRecovery() {
    File f;
    EXPECT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    Recovery what{};
    int err = 0;
    EXPECT_FALSE(zipcore::Recover(PlaceOf(path_), f, &what, &err));
    return err;
  }
  // One add of the session: a stored entry `name` holding data, replacing
  // the entries at `removed` (indexes into the session's directory), its
  // bytes written where the session's data ends, its frame committed (S2).
  void Add(zipcore::PackageState& st, const std::string& name, const std::string& data,
           std::vector<uint64_t> removed = {}) {
    zipcore::Session& s = st.session;
    zipcore::EntryRecord e = Entry(name, s.data_end);
    e.compressed_size = e.uncompressed_size = data.size();
    if (s.lines == 0) e.local_extra = zipcore::AddMarkExtra(s.token);
    const std::string local = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteLocalHeader(w, e); }) + data;
    zipcore::LineRecord line;
    line.data_end = s.data_end + local.size();
    line.removed = removed;
    for (uint64_t i : removed) line.marks.push_back(st.dir.entries[i].local_offset);
    const std::string central = Bytes([&](zipcore::ByteWriter& w) { zipcore::WriteCentralRecord(w, e); });
    line.records.emplace_back(central.begin(), central.end());
    line.slots.push_back(UINT64_MAX);
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    ASSERT_TRUE(f.WriteAt(s.data_end, local.data(), local.size()));
    int err = 0;
    ASSERT_TRUE(zipcore::CommitLine(PlaceOf(path_), f, st.dir, s, line, &err)) << err;
  }
  void Finish(zipcore::PackageState& st) {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    int err = 0;
    ASSERT_TRUE(zipcore::FinishSession(PlaceOf(path_), f, st.dir, st.session, &err)) << err;
  }
  bool NeedsRecovery() { return zipcore::NeedsRecovery(PlaceOf(path_)); }
  std::string Journal() { return ReadAll(zipcore::UndoPathFor(path_)); }

  TempDir dir_;
  std::string path_;
};

// A session cut short before its first add was done: the old directory is
// written back, the token record cut off, and the package is as it was.
TEST_F(JournalTest, SessionCutShortBeforeAnyAddIsUndone) {
  const std::string before = ReadAll(path_);
  InterruptASession(path_, "half an entry over the old directory");
  EXPECT_NE(ReadAll(path_), before);
  EXPECT_TRUE(NeedsRecovery());
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(NeedsRecovery());
}

// A session cut short after two adds, during a third: the two are kept (the
// replaced entry's record marked dead), the third is cut off, a torn frame
// is no add; and the bytes are exactly those the session's own close
// writes.
TEST_F(JournalTest, AddsDoneAreKeptAndTheRestCutOff) {
  const std::string before = ReadAll(path_);
  zipcore::PackageState st;
  BeginASession(path_, &st);
  Add(st, "new.txt", "the first add");
  Add(st, "e1.txt", "e1 anew", {1});
  const std::string two_adds = ReadAll(path_);
  const std::string journal = Journal();
  Finish(st);
  const std::string closed = ReadAll(path_);
  EXPECT_EQ(NamesOf(path_), (std::vector<std::string>{"e0.txt", "e2.txt", "new.txt", "e1.txt"}));
  const uint64_t e1_at = 30 + 6 + 4;  // after e0: its header, name and data
  EXPECT_EQ(closed.substr(e1_at, 2), "DZ");

  // The same session, killed while its third add was written.
  WriteAll(path_, two_adds + std::string(500, 'x'));
  WriteAll(zipcore::UndoPathFor(path_), journal + journal.substr(journal.size() - 40));
  EXPECT_EQ(Recover(), Recovery::kCompleted);
  EXPECT_TRUE(ReadAll(path_) == closed);
  EXPECT_FALSE(NeedsRecovery());
  EXPECT_NE(ReadAll(path_), before);
}

// Bytes that followed the old end record stay where they were, after the
// old directory, now dead, and before the session's data: the package ends
// in its own end record, and bytes there that look like one cannot mislead
// a reader.
TEST_F(JournalTest, BytesAfterTheEndRecordStayWhereTheyWere) {
  const std::string trailer = "bytes another tool left behind";
  WriteAll(path_, PackageOf(3) + trailer);
  zipcore::PackageState st;
  BeginASession(path_, &st);
  Add(st, "new.txt", "an add");
  Finish(st);
  File f;
  ASSERT_TRUE(f.Open(path_, File::Mode::kRead));
  zipcore::Directory dir;
  ASSERT_EQ(zipcore::ReadDirectory(f, &dir), zipcore::ReadError::kNone);
  EXPECT_FALSE(dir.trailing_garbage());
  EXPECT_EQ(dir.entries.size(), 4u);
  const std::string bytes = ReadAll(path_);
  EXPECT_EQ(bytes.find(trailer), PackageOf(3).size());
  EXPECT_EQ(bytes.find(trailer, PackageOf(3).size() + 1), std::string::npos);
  EXPECT_LT(PackageOf(3).size(), dir.entries.back().local_offset);
}

// Over an earlier install, the journal leaves out the old directory's
// records (the keep record maps them from the original's directory, which
// lies in place, dead): a session cut short is still undone byte for byte,
// or completed as its own close writes it; with the original's directory
// damaged, nothing is guessed: recovery fails and the journal stays.
TEST_F(JournalTest, OverAnEarlierInstallTheKeepMakesTheOldDirectory) {
  {
    zipcore::PackageState st;
    BeginASession(path_, &st);
    Add(st, "e1.txt", "the first install", {1});
    Finish(st);
  }
  const std::string installed = ReadAll(path_);
  const size_t original_name = PackageOf(3).size() - 22 - 3 * (46 + 6) + 46;  // "e0.txt" in the dead directory
  EXPECT_EQ(installed.substr(original_name - 46, 2), "DZ");
  EXPECT_EQ(installed.substr(original_name, 6), "e0.txt");
  auto omitted = [](const std::string& journal) {
    zipcore::ByteReader r(reinterpret_cast<const uint8_t*>(journal.data()) + 8 + 16 + 5 * 8, 8);
    return r.U64();
  };

  zipcore::PackageState st;
  BeginASession(path_, &st);
  EXPECT_EQ(Journal().substr(0, 8), "DZJRNL9\n");
  EXPECT_EQ(omitted(Journal()), 3u * (46 + 6));  // e0.txt and e2.txt from the original, e1.txt from the keep
  const std::string marked = MarkedHeader(st.session.token) + std::string(300, 'x');
  {
    File f;
    ASSERT_TRUE(f.Open(path_, File::Mode::kReadWrite));
    ASSERT_TRUE(f.WriteAt(st.session.data_start, marked.data(), marked.size()));
  }
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_TRUE(ReadAll(path_) == installed);

  zipcore::PackageState again;
  BeginASession(path_, &again);
  Add(again, "e2.txt", "the second", {1});
  const std::string one_add = ReadAll(path_);
  const std::string journal = Journal();
  EXPECT_GT(omitted(journal), 0u);
  Finish(again);
  const std::string closed = ReadAll(path_);
  WriteAll(path_, one_add + std::string(100, 'y'));
  WriteAll(zipcore::UndoPathFor(path_), journal);
  EXPECT_EQ(Recover(), Recovery::kCompleted);
  EXPECT_TRUE(ReadAll(path_) == closed);

  std::string damaged = one_add;
  damaged[original_name + 1] = static_cast<char>(damaged[original_name + 1] ^ 1);
  WriteAll(path_, damaged);
  WriteAll(zipcore::UndoPathFor(path_), journal);
  EXPECT_NE(FailedRecovery(), 0);
  EXPECT_TRUE(ReadAll(path_) == damaged);
  EXPECT_TRUE(NeedsRecovery());
}

// A power cut after the close's last flush that loses only the journal's
// removal: the session is complete, and recovery writes the same bytes.
TEST_F(JournalTest, FinishedSessionIsKept) {
  zipcore::PackageState st;
  BeginASession(path_, &st);
  Add(st, "e0.txt", "replaced", {0});
  const std::string journal = Journal();
  Finish(st);
  const std::string after = ReadAll(path_);
  WriteAll(zipcore::UndoPathFor(path_), journal);
  EXPECT_EQ(Recover(), Recovery::kFinished);
  EXPECT_EQ(ReadAll(path_), after);
  EXPECT_FALSE(NeedsRecovery());
}

// A first session flushes its token record only at its close: a power cut
// before may leave the record unlanded while the first local header, which
// holds the token too, and the adds landed. Recovery proves the journal by
// that header and writes the record again: the package ends as the close
// leaves it.
TEST_F(JournalTest, AFirstSessionsTokenRecordThatDidNotLandIsWrittenAgain) {
  const size_t old_size = ReadAll(path_).size();
  zipcore::PackageState st;
  BeginASession(path_, &st);
  Add(st, "e0.txt", "replaced", {0});
  const std::string journal = Journal();
  std::string cut = ReadAll(path_);
  Finish(st);
  const std::string after = ReadAll(path_);
  std::fill_n(cut.begin() + static_cast<std::ptrdiff_t>(old_size), zipcore::kTokenRecordLength, '\0');
  WriteAll(path_, cut);
  WriteAll(zipcore::UndoPathFor(path_), journal);
  EXPECT_EQ(Recover(), Recovery::kCompleted);
  EXPECT_EQ(ReadAll(path_), after);
  EXPECT_FALSE(NeedsRecovery());
}

// The stored data of the entry `name` in the package at path.
std::string StoredData(const std::string& path, const std::string& name) {
  File f;
  EXPECT_TRUE(f.Open(path, File::Mode::kRead));
  zipcore::Directory dir;
  EXPECT_EQ(zipcore::ReadDirectory(f, &dir), zipcore::ReadError::kNone);
  for (const zipcore::CentralEntry& e : dir.entries) {
    if (dir.Name(e) != name) continue;
    uint8_t fixed[zipcore::kLocalFixed];
    EXPECT_TRUE(f.ReadAt(e.local_offset, fixed, sizeof fixed));
    const zipcore::LocalHeader h = zipcore::ReadLocalHeader(fixed);
    std::string data(e.compressed_size, '\0');
    EXPECT_TRUE(f.ReadAt(e.local_offset + h.extra_at() + h.extra_length, data.data(), data.size()));
    return data;
  }
  ADD_FAILURE() << name << " is not in " << path;
  return {};
}

// Frames are not flushed one by one, so a power cut may leave a frame whose
// add's bytes never reached the disk: the adds are kept up to the first
// whose bytes do not read back whole, and a close's dead mark over a record
// the session itself wrote does not count as a change.
TEST_F(JournalTest, AnAddWhoseBytesDidNotReachTheDiskIsNoAdd) {
  const std::string before = ReadAll(path_);
  zipcore::PackageState st;
  BeginASession(path_, &st);
  const uint64_t start = st.session.data_start;
  Add(st, "new.txt", "the first add");
  const uint64_t one = st.session.data_end;
  Add(st, "new.txt", "the second add", {3});  // its mark lies in the first add's bytes
  const uint64_t two = st.session.data_end;
  const std::string both = ReadAll(path_);
  const std::string journal = Journal();
  Finish(st);
  const std::string closed = ReadAll(path_);
  ASSERT_EQ(closed.substr(start, 2), "DZ");
  auto lost = [&](uint64_t from, uint64_t to) {
    std::string bytes = both;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), '\0');
    return bytes;
  };
  const struct Case {
    const char* what;
    std::string package;
    Recovery outcome;
    const char* data;  // new.txt's, or none: the package as before the session
  } cases[] = {
      {"both adds' bytes there", both, Recovery::kCompleted, "the second add"},
      {"the second add's bytes lost", lost(one, two), Recovery::kCompleted, "the first add"},
      {"a byte of the second add lost", lost(two - 1, two), Recovery::kCompleted, "the first add"},
      {"the first add's bytes lost", lost(start + 4, one), Recovery::kRolledBack, nullptr},
      {"the package cut short in the first add", both.substr(0, static_cast<size_t>(one - 1)), Recovery::kRolledBack,
       nullptr},
      {"closed, the journal's removal lost", closed, Recovery::kFinished, "the second add"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, c.package);
    WriteAll(zipcore::UndoPathFor(path_), journal);
    EXPECT_EQ(Recover(), c.outcome);
    EXPECT_FALSE(NeedsRecovery());
    if (c.data == nullptr) {
      EXPECT_TRUE(ReadAll(path_) == before);
    } else {
      EXPECT_EQ(NamesOf(path_), (std::vector<std::string>{"e0.txt", "e1.txt", "e2.txt", "new.txt"}));
      EXPECT_EQ(StoredData(path_, "new.txt"), c.data);
    }
  }
}

// Journals a translation pack could plant beside a healthy package, each
// with a valid check sum: none may change a byte of it.
TEST_F(JournalTest, PlantedJournalsLeaveThePackageAsItIs) {
  const std::string healthy = PackageOf(3);
  const uint64_t cd = PackageOf(3).size() - 22 - 3 * (46 + 6);
  // A genuine journal of a session on another copy of the package, whose
  // token this package's bytes do not hold.
  const std::string other = (dir_ / "other.pak").string();
  WriteAll(other, healthy);
  InterruptASession(other, "more");
  const std::string genuine_elsewhere = ReadAll(zipcore::UndoPathFor(other));

  auto planted = [&](const std::function<void(zipcore::JournalHead&)>& craft) {
    zipcore::JournalHead h;
    h.orig_size = healthy.size();
    h.orig_cd = h.image_at = cd;
    h.image.assign(healthy.begin() + static_cast<std::ptrdiff_t>(cd), healthy.end());
    craft(h);
    std::vector<uint8_t> bytes = zipcore::Encode(h);
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* what;
    std::string journal;
  };
  const std::vector<Case> cases = {
      {"the package's own tail, no token", planted([](zipcore::JournalHead&) {})},
      {"an image that cuts the package short", planted([&](zipcore::JournalHead& h) {
         h.orig_size = cd + 10;
         h.image.resize(10);
       })},
      {"an old size past any file", planted([](zipcore::JournalHead& h) { h.orig_size = UINT64_MAX - 8; })},
      {"a huge image length", std::string("DZJRNL9\n") + std::string(96, '\xff')},
      {"a genuine journal of another copy", genuine_elsewhere},
      {"a genuine journal with frames appended", genuine_elsewhere + std::string(100, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, healthy);
    WriteAll(zipcore::UndoPathFor(path_), c.journal);
    EXPECT_EQ(Recover(), Recovery::kSetAside);
    EXPECT_EQ(ReadAll(path_), healthy);
    EXPECT_FALSE(NeedsRecovery());
  }
  EXPECT_NE(zipcore::RecoveryMessage(Recovery::kSetAside, path_).find(path_), std::string::npos);
}

// S1 cut short where the file system let the package's size reach the disk
// before the token record's bytes: the package is longer by at most the
// record, read as zeros or part of it. Recovery cuts exactly that off, for
// a journal of this very file (a first session's, which holds no image;
// or one over an earlier install, whose image the package must hold); any
// other journal is set aside and the package left as it is. A first
// session flushes its token record only at its close, so its adds' bytes
// may follow the record that did not land: cut off as well, where the old
// directory still reads back as the journal has it.
TEST_F(JournalTest, ATokenRecordWhoseSizeLandedBeforeItsBytesIsCutOff) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "over an earlier install" : "a first session");
    WriteAll(path_, PackageOf(3));
    if (installed) {
      zipcore::PackageState st;
      BeginASession(path_, &st);
      Add(st, "e1.txt", "the first install", {1});
      Finish(st);
    }
    const std::string before = ReadAll(path_);
    zipcore::PackageState st;
    BeginASession(path_, &st);
    const uint64_t original_cd = st.dir.cd_start;
    const std::string journal = Journal();
    const std::vector<uint8_t> r = zipcore::TokenRecord(st.session.token);
    const std::string record(r.begin(), r.end());
    std::string other_image = journal;
    other_image[other_image.size() - 9] ^= 1;  // the image's last byte
    struct Case {
      const char* what;
      std::string journal;
      std::string tail;
      bool another_file;
      Recovery outcome;
      bool changed = false;  // a byte of the old end record's signature changed since
    };
    const Recovery first_only = installed ? Recovery::kSetAside : Recovery::kClean;
    const std::string zeros(record.size(), '\0');
    std::vector<Case> cases = {
        {"zeros", journal, zeros, false, Recovery::kClean},
        {"part of the record, then zeros", journal, record.substr(0, 20) + zeros.substr(20), false, Recovery::kClean},
        {"part of the record only", journal, record.substr(0, 7), false, Recovery::kClean},
        {"a byte the record does not hold there", journal, zeros.substr(1) + (record.back() == 'x' ? 'y' : 'x'), false,
         Recovery::kSetAside},
        {"more than a record", journal, zeros + '\0', false, first_only},
        {"the record unlanded, an add's bytes after it", journal, zeros + "PK\3\4 an add's bytes", false, first_only},
        {"the record unlanded, more of an add than the end record's search", journal,
         zeros + "PK\3\4" + std::string(70000, 'a'), false, first_only},
        {"part of the record, an add's bytes after it", journal, record.substr(0, 9) + zeros.substr(9) + "PK\3\4",
         false, first_only},
        {"nothing past the old size", journal, "", false, first_only},
        {"an add's bytes, the old end record changed", journal, zeros + "PK\3\4", false, Recovery::kSetAside, true},
        {"another file of the same bytes", journal, zeros, true, Recovery::kSetAside},
    };
    if (installed) cases.push_back({"an image the package does not hold", other_image, zeros, false, Recovery::kSetAside});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::string left = before + c.tail;
      if (c.changed) left[before.size() - 22] ^= 1;
      if (c.another_file) {
        // Made beside it and renamed over it: a file of its own.
        const std::string other = path_ + ".copy";
        WriteAll(other, left);
        std::filesystem::rename(other, path_);
      } else {
        WriteAll(path_, left);
      }
      WriteAll(zipcore::UndoPathFor(path_), c.journal);
      if (!installed && c.outcome == Recovery::kClean && !c.tail.empty()) {
        // A check plans against the directory the cut leaves, not the
        // package as it stands, whose tail may hide the old end record.
        File f;
        ASSERT_TRUE(f.Open(path_, File::Mode::kRead));
        Recovery what{};
        int err = 0;
        zipcore::Directory dir;
        bool foreseen = false;
        ASSERT_TRUE(zipcore::Foresee(PlaceOf(path_), f, &what, &err, &dir, &foreseen)) << err;
        EXPECT_EQ(what, Recovery::kClean);
        EXPECT_TRUE(foreseen);
        EXPECT_EQ(dir.entries.size(), 3u);
        EXPECT_EQ(dir.cd_start, original_cd);
        EXPECT_EQ(ReadAll(path_), left);
      }
      EXPECT_EQ(Recover(), c.outcome);
      EXPECT_EQ(ReadAll(path_), c.outcome == Recovery::kClean ? before : left);
      EXPECT_FALSE(NeedsRecovery());
    }
  }
}

// A journal that proves itself but whose head was damaged since (a byte its
// check sum covers changed) cannot say what the package held: no guess is
// made. Recovery fails, the journal stays, the package is left as it is.
TEST_F(JournalTest, DamagedJournalOfOursIsKept) {
  InterruptASession(path_, "half an entry");
  const std::string package = ReadAll(path_);
  std::string journal = Journal();
  journal[journal.size() - 12] ^= 0x01;  // the package's file id, last in the head
  WriteAll(zipcore::UndoPathFor(path_), journal);
  EXPECT_NE(FailedRecovery(), 0);
  EXPECT_EQ(ReadAll(path_), package);
  EXPECT_EQ(Journal(), journal);
}

TEST_F(JournalTest, JournalOfAReplacedPackageIsSetAside) {
  InterruptASession(path_, "more");
  std::string other = std::string(5000, 'b');  // a game update put another package in its place
  WriteAll(path_, other);
  EXPECT_EQ(Recover(), Recovery::kSetAside);
  EXPECT_EQ(ReadAll(path_), other);
}

// A journal cut short while it was written (S1: before the package was
// touched): empty, as a power cut leaves it, it is nothing; torn, it is not
// ours; a leftover temporary file of a rewrite goes too.
TEST_F(JournalTest, TornJournalIsDropped) {
  const std::string before = ReadAll(path_);
  zipcore::PackageState st;
  BeginASession(path_, &st);
  const std::string journal = Journal();
  WriteAll(path_, before);  // the token record not yet written
  WriteAll(zipcore::UndoPathFor(path_), journal.substr(0, journal.size() / 2));
  WriteAll(zipcore::TempPathFor(path_), "left by a rewrite");
  EXPECT_EQ(Recover(), Recovery::kSetAside);
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(NeedsRecovery());
  WriteAll(zipcore::UndoPathFor(path_), "");
  EXPECT_EQ(Recover(), Recovery::kClean);
  EXPECT_FALSE(NeedsRecovery());
}

// A frame's new records go where their slots say, however many entries it
// removes before them (a frame may hold more records than it removes, so
// kept entries move towards the back too), and the directory's first local
// record follows.
TEST(ApplyLine, NewRecordsGoWhereTheirSlotsSay) {
  const struct Case {
    const char* what;
    std::vector<uint64_t> removed, slots;
    std::vector<std::string> names;  // after the frame: e0.txt.. as e0.., the new ones n0..
  } cases[] = {
      {"one in place of another", {1}, {1}, {"e0", "n0", "e2", "e3"}},
      {"all to the back, by slot", {}, {UINT64_MAX, 9}, {"e0", "e1", "e2", "e3", "n1", "n0"}},
      {"more than are removed, between kept ones", {0}, {1, 2, 0}, {"n2", "e1", "n0", "e2", "n1", "e3"}},
      {"the first removed, before every kept one", {0, 3}, {0, 0}, {"n0", "n1", "e1", "e2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string path = tmp.Write("p.zip", PackageOf(4));
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::kRead));
    zipcore::Directory dir;
    ASSERT_EQ(zipcore::ReadDirectory(f, &dir), zipcore::ReadError::kNone);
    zipcore::LineRecord line;
    line.removed = c.removed;
    line.slots = c.slots;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const std::string central = Bytes([&](zipcore::ByteWriter& w) {
        zipcore::WriteCentralRecord(w, Entry("n" + std::to_string(i), 5000 + i));
      });
      line.records.emplace_back(central.begin(), central.end());
    }
    ASSERT_TRUE(zipcore::ApplyLine(dir, line));
    std::vector<std::string> names;
    uint64_t first = UINT64_MAX;
    for (const zipcore::CentralEntry& e : dir.entries) {
      std::string name(dir.Name(e));
      names.push_back(name.substr(0, name.find('.')));
      first = std::min(first, e.local_offset);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(dir.first_local, first);
  }
}

// Frames as a crash leaves them: any cut or flipped byte makes a frame no
// add's; whole, it reads back as written.
TEST(LineRecord, DamagedFramesAreNoAdds) {
  zipcore::LineRecord line;
  line.data_end = 1234;
  line.removed = {1, 5};
  line.slots = {0, UINT64_MAX};
  line.records = {{1, 2, 3}, {4}};
  line.marks = {77};
  line.moved = 3;
  line.head_at = 10;
  line.head_bytes = {9, 9};
  line.head_old = {8, 8};
  const std::vector<uint8_t> frame = zipcore::Encode(line);
  zipcore::LineRecord back;
  ASSERT_TRUE(zipcore::Decode(frame.data(), frame.size(), &back));
  EXPECT_EQ(back.removed, line.removed);
  EXPECT_EQ(back.records, line.records);
  EXPECT_EQ(back.head_old, line.head_old);
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    zipcore::LineRecord r;
    EXPECT_FALSE(zipcore::Decode(frame.data(), cut, &r)) << cut;
  }
  for (size_t at = 0; at < frame.size(); ++at) {
    std::vector<uint8_t> flipped = frame;
    flipped[at] ^= 0x10;
    zipcore::LineRecord r;
    EXPECT_FALSE(zipcore::Decode(flipped.data(), flipped.size(), &r)) << at;
  }
}

// A session cut short on a package whose directory is 300 MiB, millions
// of records, is undone like any other. What this guards: nothing on the
// way (the journal, recovery's reading of it, the records that keep the
// old directory) bounds a directory's size below the package's own (a
// classic package's directory may take most of its 4 GiB). 300 MiB is more
// than any bound the engine's records have (a keep record is read back up
// to 256 MiB, its map and a whole origin up to 64 MiB) and than the
// journal once took (256 MiB); such a bound would leave the package of an
// add cut short without its directory, refused until someone looks. A
// bound set above a smaller package passes with it, and there is none to
// lower, so the test stays this large, in the quick loop.
TEST_F(JournalTest, LargeDirectoryIsUndone) {
  const SmallZip z = MakeSmallZip();
  const size_t count = (size_t{300} << 20) / z.central.size();
  std::string directory;
  directory.reserve(count * z.central.size());
  for (size_t i = 0; i < count; ++i) directory += z.central;
  const std::string before = z.local + directory + EndOf(count, directory.size(), z.local.size());
  WriteAll(path_, before);
  InterruptASession(path_, std::string(1000, 'x'));
  EXPECT_EQ(Recover(), Recovery::kRolledBack);
  EXPECT_TRUE(ReadAll(path_) == before);
}

// A first session writes its data past the package's end and leaves the
// old directory where it was: its journal holds no image, whatever the
// directory's size, and the only bytes below the old size that differ
// after its close are the dead marks over each of the old directory's
// structures and over the replaced entry's record. It writes the
// directory's bytes twice (its marks, then the new directory), not a third
// time into the journal or a record of the original.
TEST_F(JournalTest, AFirstSessionLeavesTheOldDirectoryInPlace) {
  const std::string before = PackageOf(3000);
  WriteAll(path_, before);
  const size_t cd_start = before.find("PK\1\2");
  const size_t directory = before.size() - cd_start;  // and the end record
  static uint64_t written = 0;
  written = 0;
  zipcore::SystemCallsForTest().pwrite = [](int fd, const void* b, size_t n, off_t at) {
    written += n;
    return zipcore::SystemCallsOfTheSystem().pwrite(fd, b, n, at);
  };
  zipcore::PackageState st;
  BeginASession(path_, &st);
  EXPECT_LT(Journal().size(), 200u);
  EXPECT_EQ(st.session.data_start, before.size() + zipcore::kTokenRecordLength);
  Add(st, "e7.txt", "replaced", {7});
  Finish(st);
  zipcore::SystemCallsForTest() = zipcore::SystemCallsOfTheSystem();
  EXPECT_LT(written, 2 * directory + 4096);

  const std::string after = ReadAll(path_);
  std::vector<size_t> marks;  // where "PK" became "DZ"
  for (size_t at = 0; at < before.size(); ++at) {
    if (after[at] == before[at]) continue;
    EXPECT_TRUE(before.compare(at, 2, "PK") == 0 && after.compare(at, 2, "DZ") == 0) << at;
    marks.push_back(at);
    ++at;
  }
  ASSERT_EQ(marks.size(), 1u + 3000u + 1u);  // e7's local record, every central record, the end record
  EXPECT_LT(marks[0], cd_start);
  EXPECT_EQ(marks[1], cd_start);
  EXPECT_EQ(marks.back(), before.rfind("PK\5\6"));
  EXPECT_EQ(after.find("PK\1\2"), after.find("PK\1\2", before.size()));  // no live central record below the old end
}

// Whatever a translation pack put at a side file's name (a link to a file
// elsewhere, a dangling link, a FIFO) is removed unread, never followed,
// written through or waited on, and the next record is a file of its own.
TEST_F(JournalTest, ForeignThingsAtTheSideFileNamesAreRemovedUnread) {
  const std::string before = ReadAll(path_);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const std::string secret = (outside / "keys").string();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"link to a file", [&](const std::string& at) { WriteAll(secret, "keep me"); fs::create_symlink(secret, at); }},
      {"dangling link", [&](const std::string& at) { fs::remove(secret); fs::create_symlink(secret, at); }},
      {"fifo", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const char* side : {".dzundo", ".dztmp"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side) + ": " + c.what);
      const std::string at = path_ + side;
      c.make(at);
      const bool had_secret = fs::exists(secret);
      EXPECT_TRUE(NeedsRecovery());
      EXPECT_EQ(Recover(), Recovery::kDiscarded);
      EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
      EXPECT_EQ(ReadAll(path_), before);
      EXPECT_EQ(fs::exists(secret), had_secret);
      if (had_secret) EXPECT_EQ(ReadAll(secret), "keep me");

      // A record begun over such a name is a file of its own.
      c.make(at);
      if (std::string(side) == ".dzundo") {
        zipcore::PackageState st;
        BeginASession(path_, &st);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(fs::exists(secret), had_secret);
        if (had_secret) EXPECT_EQ(ReadAll(secret), "keep me");
        EXPECT_EQ(Recover(), Recovery::kRolledBack);  // begun, no add done: the token record goes
        EXPECT_EQ(ReadAll(path_), before);
      } else {
        fs::remove(at);
      }
    }
  }
}

// No add writes the mark's magic but where it marks an append: the scanner
// finds it wherever the pieces of a stream split it.
TEST(AddMarkScanner, FindsTheMagicAcrossEveryPieceBoundary) {
  std::string stream = std::string(20, 'x');
  stream.append(zipcore::kAddMarkMagic.begin(), zipcore::kAddMarkMagic.end());
  stream += std::string(20, 'y');
  const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    zipcore::AddMarkScanner scanner;
    bool found = false;
    for (size_t at = 0; at < stream.size() && !found; at += piece) {
      found = !scanner.Feed(p + at, std::min(piece, stream.size() - at));
    }
    EXPECT_TRUE(found) << piece;
  }
  zipcore::AddMarkScanner clean;
  const std::string almost(zipcore::kAddMarkMagic.begin(), zipcore::kAddMarkMagic.end() - 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(clean.Feed(reinterpret_cast<const uint8_t*>(almost.data()), almost.size()));
}

}  // namespace

namespace {

// A line that drops local records at `marks` (its first the front when
// `front`).
zipcore::LineRecord Marking(std::vector<uint64_t> marks, bool front = false) {
  zipcore::LineRecord line;
  line.marks = std::move(marks);
  if (front) line.front = line.marks.front();
  return line;
}

uint64_t LengthOfClosingKeep(const zipcore::Session& s) {
  return zipcore::KeepLength(zipcore::ClosingKeep(s));
}

}  // namespace

// The close's keep record length, kept up add by add, is the one the close
// writes: marks inside, across and outside the kept ranges, the front moving
// from mark to mark, a moved record, marks in the original's directory.
TEST(SessionMarks, TheClosingLengthFollowsEveryAdd) {
  zipcore::Session s;
  s.keep.orig_cd = 10'000;
  s.keep.kept = {{96, std::vector<uint8_t>(8, 1)}, {193, std::vector<uint8_t>(1, 2)}, {321, std::vector<uint8_t>(2, 3)}};
  const uint64_t base = zipcore::KeepLength(s.keep);
  std::vector<zipcore::LineRecord> lines = {
      Marking({0, 64}, true),  // the front, and a mark clear of every kept range
      Marking({96, 192}),      // one inside a kept range, one around a kept byte
      Marking({320}, true),    // the front moves to a mark whose last two bytes are new
      Marking({9'998, 12'000}),  // half inside the original's directory, one past it
  };
  zipcore::LineRecord moved = Marking({512});
  moved.moved = 0;
  moved.head_at = 60;
  moved.head_bytes.assign(40, 7);
  moved.head_old.assign(40, 8);
  lines.push_back(moved);
  lines.push_back(Marking({1024, 2048}, true));
  for (const zipcore::LineRecord& line : lines) {
    const uint64_t foreseen = zipcore::ClosingRecordsLength(s, &line);
    zipcore::AccumulateMarks(s, line);
    EXPECT_EQ(foreseen, LengthOfClosingKeep(s));
    EXPECT_EQ(zipcore::ClosingRecordsLength(s, nullptr), LengthOfClosingKeep(s));
  }
  EXPECT_GT(LengthOfClosingKeep(s), base);
}

// Each add's bookkeeping costs what it brings: with twice the adds, each
// foreseen, accumulated and the keep record made at the end, about twice the
// steps (a pass over the session's marks per add would make it four times).
TEST(SessionMarks, BookkeepingGrowsWithTheAddsNotTheSession) {
  auto steps = [](uint64_t adds) {
    zipcore::Session s;
    s.keep.orig_cd = uint64_t{1} << 40;
    for (uint64_t i = 0; i < adds; i += 7) s.keep.kept.push_back({i * 64 + 1, std::vector<uint8_t>(1, 0)});
    const uint64_t before = zipcore::bookkeeping_steps;
    for (uint64_t i = 0; i < adds; ++i) {
      // Places in no order: every seventh next to a kept byte.
      const zipcore::LineRecord line = Marking({((i * 7919) % adds) * 64}, i % 1000 == 0);
      (void)zipcore::ClosingRecordsLength(s, &line);
      zipcore::AccumulateMarks(s, line);
    }
    EXPECT_EQ(zipcore::ClosingRecordsLength(s, nullptr), LengthOfClosingKeep(s));
    return zipcore::bookkeeping_steps - before;
  };
  const uint64_t small = steps(4'000), large = steps(8'000);
  EXPECT_LT(large, small * 5 / 2) << small << " steps for 4,000 adds, " << large << " for 8,000";
}
