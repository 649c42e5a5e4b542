// Each write, flush, truncate, rename and removal an add makes fails in
// turn, through zipcore's table of system calls: afterwards, once the next
// add has opened the package, it is byte-identical to before, or the add
// completed and every entry reads back. The end-to-end faults test does the
// same to the real programs through LD_PRELOAD; this one runs in the quick
// loop, and under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "add_support.h"
#include "journal.h"
#include "os.h"
#include "own_text.h"
#include "system_calls.h"
#include "temp_dir.h"

namespace {

using addtest::Listing;
using addtest::RunAdd;
using zipcore::SystemCalls;

// The calls failed in turn, by what they do.
enum Kind { kWrite, kFlush, kTruncate, kRename, kRemove, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"write", "flush", "truncate", "rename", "remove"};

// The counts of the calls made, and which call of each kind fails (0: none).
std::array<std::atomic<int>, kKinds> calls;
std::array<int, kKinds> fail_at;
int fail_errno = 0;

// Counts a call of kind; true (errno set) when it is the one to fail.
bool Fails(Kind kind) {
  if (++calls[kind] != fail_at[kind]) return false;
  errno = fail_errno;
  return true;
}

const SystemCalls& System() { return zipcore::SystemCallsOfTheSystem(); }

// While it lives, the table's writing calls are counted and fail as
// fail_at says.
class CountedCalls {
 public:
  explicit CountedCalls(std::array<int, kKinds> at, int err) {
    for (auto& c : calls) c = 0;
    fail_at = at;
    fail_errno = err;
    SystemCalls& t = zipcore::SystemCallsForTest();
    t.pwrite = [](int fd, const void* buf, size_t n, off_t at) {
      return Fails(kWrite) ? ssize_t{-1} : System().pwrite(fd, buf, n, at);
    };
    t.copy_file_range = [](int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) {
      return Fails(kWrite) ? ssize_t{-1} : System().copy_file_range(in, in_at, out, out_at, n, flags);
    };
    t.fsync = [](int fd) { return Fails(kFlush) ? -1 : System().fsync(fd); };
    t.fdatasync = [](int fd) { return Fails(kFlush) ? -1 : System().fdatasync(fd); };
    t.ftruncate = [](int fd, off_t size) { return Fails(kTruncate) ? -1 : System().ftruncate(fd, size); };
    t.rename = [](const char* from, const char* to) { return Fails(kRename) ? -1 : System().rename(from, to); };
    t.renameat = [](int fd, const char* from, int to_fd, const char* to) {
      return Fails(kRename) ? -1 : System().renameat(fd, from, to_fd, to);
    };
    t.renameat2 = [](int fd, const char* from, int to_fd, const char* to, unsigned flags) {
      return Fails(kRename) ? -1 : System().renameat2(fd, from, to_fd, to, flags);
    };
    t.unlink = [](const char* path) { return Fails(kRemove) ? -1 : System().unlink(path); };
    t.unlinkat = [](int fd, const char* path, int flags) { return Fails(kRemove) ? -1 : System().unlinkat(fd, path, flags); };
  }
  ~CountedCalls() { zipcore::SystemCallsForTest() = System(); }
  CountedCalls(const CountedCalls&) = delete;
  CountedCalls& operator=(const CountedCalls&) = delete;
};

// Text that deflates, different for each seed.
std::string Text(int seed, size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(seed * 7919 + i * 31) + " of the menu text\r\n";
  s.resize(size);
  return s;
}

// A random-looking file that deflating would not make smaller.
std::string Noise(int seed, size_t size) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// One shape of add: the package before it (made by an add of `old`, none
// when empty) and the files it adds.
struct Shape {
  const char* what;
  std::vector<std::pair<std::string, std::string>> old;
  std::vector<std::pair<std::string, std::string>> added;
};

std::vector<Shape> Shapes() {
  Shape append{"an append in place: many entries, one replaced by a small one", {}, {}};
  for (int i = 0; i < 60; ++i) append.old.emplace_back("data/file" + std::to_string(100 + i) + ".txt", Text(i, 3000));
  append.added = {{"data/file101.txt", Text(99, 20000)}, {"new/extra.txt", Text(98, 250)}};
  Shape rewrite{"a rewrite: the replaced entry is most of the package",
                {{"data/a.txt", Text(1, 3000)}, {"data/big.jpg", Noise(2, 400000)}, {"data/c.txt", Text(3, 3000)}},
                {{"data/big.jpg", Noise(4, 2000)}, {"new/extra.txt", Text(98, 250)}}};
  Shape fresh{"a new package", {}, {{"data/a.txt", Text(1, 3000)}, {"new/extra.txt", Text(98, 250)}}};
  return {append, rewrite, fresh};
}

void WriteTree(const TempDir& dir, const std::string& folder,
               const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, data] : files) dir.Write(folder + "/" + name, data);
}

// The bytes of a package with the token of its append blanked (zipcore's
// journal, P1), and the body of its keep record, which holds the token:
// two adds of the same files to the same package differ only there.
std::string WithoutToken(std::string bytes) {
  const std::string magic(zipcore::kAddMarkMagic.begin(), zipcore::kAddMarkMagic.end());
  for (size_t at = bytes.find(magic); at != std::string::npos; at = bytes.find(magic, at + 1)) {
    const size_t token = at + magic.size();
    bytes.replace(token, std::min(zipcore::kAddTokenSize, bytes.size() - token), zipcore::kAddTokenSize, '\0');
  }
  const std::string footer = "tarnkeep";
  for (size_t at = bytes.find(footer); at != std::string::npos && at + 24 <= bytes.size();
       at = bytes.find(footer, at + 1)) {
    const size_t length = std::stoull(bytes.substr(at + footer.size(), 16), nullptr, 16);
    if (length <= at) bytes.replace(at - length, length, length, '\0');
  }
  return bytes;
}

std::vector<std::string> Leftovers(const std::string& pkg) {
  std::vector<std::string> left;
  for (const char* side : {".dzundo", ".dztmp"}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(pkg + side))) left.push_back(pkg + side);
  }
  return left;
}

// One failed call, or a failed call and the one that would undo it.
struct Fault {
  std::array<int, kKinds> at{};
  std::string text;
};

std::vector<Fault> FaultsFor(const std::array<int, kKinds>& made) {
  std::vector<Fault> faults;
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int n = 1; n <= made[kind]; ++n) {
      Fault f;
      f.at[kind] = n;
      f.text = std::string(kKindNames[kind]) + " " + std::to_string(n);
      faults.push_back(f);
    }
  }
  // A write or flush fails, and so does the truncate that would undo it:
  // the journal stays for the next opening.
  for (Kind first : {kWrite, kFlush}) {
    if (made[first] < 2) continue;
    Fault f;
    f.at[first] = 2;
    f.at[kTruncate] = 1;
    f.text = std::string(kKindNames[first]) + " 2 and truncate 1";
    faults.push_back(f);
  }
  return faults;
}

TEST(AddFaults, EveryFailedCallLeavesThePackageAsItWasOrComplete) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.what);
    TempDir dir;
    WriteTree(dir, "old", shape.old);
    WriteTree(dir, "src", shape.added);
    const std::string pkg = dir.prefix() + "data.pak";
    const std::string src = dir.prefix() + "src/";
    if (!shape.old.empty()) ASSERT_GT(RunAdd(pkg, dir.prefix() + "old/", "*").code, 0);
    const bool existed = std::filesystem::exists(pkg);
    const std::string original = existed ? ReadAll(pkg) : std::string();

    // The add without a fault: what a complete one holds, and how many
    // calls of each kind it makes.
    const std::string reference = dir.prefix() + "reference.pak";
    if (existed) std::filesystem::copy_file(pkg, reference);
    std::array<int, kKinds> made{};
    {
      CountedCalls counted({}, 0);
      ASSERT_EQ(RunAdd(reference, src, "*").code, static_cast<int>(shape.added.size()));
      for (int k = 0; k < kKinds; ++k) made[k] = calls[k];
    }
    // Every entry of the complete package reads back.
    EXPECT_EQ(Listing(reference).size(), shape.old.size() + shape.added.size() - (existed ? 1 : 0));
    const std::string complete = WithoutToken(ReadAll(reference));
    ASSERT_GT(made[kWrite], 0);
    ASSERT_GT(made[kFlush], 0);

    int failed = 0;
    for (const Fault& fault : FaultsFor(made)) {
      for (int err : {ENOSPC, EIO}) {
        SCOPED_TRACE(fault.text + " fails with " + std::to_string(err));
        const std::string target = dir.prefix() + "target.pak";
        std::filesystem::remove(target);
        if (existed) WriteAll(target, original);
        addtest::AddResult result;
        {
          CountedCalls counted(fault.at, err);
          result = RunAdd(target, src, "*");
        }
        // The next opening finishes what the fault left.
        EXPECT_EQ(RunAdd(target, src, "nothing-matches-this").code, 0);
        EXPECT_EQ(Leftovers(target), std::vector<std::string>());
        if (result.code < 0) {
          ++failed;
          EXPECT_FALSE(result.errors.empty());
        } else {
          EXPECT_EQ(result.code, static_cast<int>(shape.added.size()));
        }
        const bool as_before = existed ? ReadAll(target) == original : !std::filesystem::exists(target);
        if (result.code < 0 && as_before) continue;
        EXPECT_TRUE(WithoutToken(ReadAll(target)) == complete) << "changed, yet not complete";
      }
    }
    EXPECT_GT(failed, 3) << "the faults never hit the add";
  }
}

// A file the add cannot open, in a plan or an add, refuses the line with
// the file, the system's reason and that the package did not change.
TEST(AddFaults, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
  TempDir dir;
  WriteTree(dir, "old", {{"data/a.txt", Text(1, 3000)}});
  WriteTree(dir, "src", {{"data/a.txt", Text(2, 3000)}, {"data/b.txt", Text(3, 3000)}});
  const std::string pkg = dir.prefix() + "data.pak";
  const std::string src = dir.prefix() + "src/";
  ASSERT_EQ(RunAdd(pkg, dir.prefix() + "old/", "*").code, 1);
  const std::string before = ReadAll(pkg);
  zipcore::SystemCallsForTest().openat = [](int at, const char* path, int flags, mode_t mode) {
    if (std::string_view(path).ends_with("b.txt")) {
      errno = EIO;
      return -1;
    }
    return System().openat(at, path, flags, mode);
  };
  const std::string expected = OwnText(Hu::kCannotReadFile, {src + "data/b.txt", zipcore::ErrorText(EIO)}) + " " +
                               OwnText(Hu::kNotChanged);
  for (bool plan : {true, false}) {
    SCOPED_TRACE(plan ? "plan" : "add");
    const addtest::AddResult result = RunAdd(pkg, src, "*", plan ? delzip::AddMode::kPlanOnly : delzip::AddMode::kAdd);
    EXPECT_EQ(result.code, DZ_ERR_ABORT);
    EXPECT_EQ(result.errors, std::vector<std::string>{expected});
    EXPECT_TRUE(ReadAll(pkg) == before);
  }
  zipcore::SystemCallsForTest() = System();
}

// The same for a give-back: each failed call leaves the package, once the
// next add has opened it, as installed (the give-back refused before it
// wrote) or as the original.
TEST(GiveBackFaults, EveryFailedCallLeavesThePackageInstalledOrTheOriginal) {
  const Shape shape = Shapes().front();
  TempDir dir;
  WriteTree(dir, "old", shape.old);
  WriteTree(dir, "src", shape.added);
  const std::string pkg = dir.prefix() + "data.pak";
  const std::string src = dir.prefix() + "src/";
  ASSERT_GT(RunAdd(pkg, dir.prefix() + "old/", "*").code, 0);
  const std::string original = ReadAll(pkg);
  ASSERT_EQ(RunAdd(pkg, src, "*").code, static_cast<int>(shape.added.size()));
  const std::string installed = ReadAll(pkg);

  const std::string reference = dir.prefix() + "reference.pak";
  std::filesystem::copy_file(pkg, reference);
  std::array<int, kKinds> made{};
  {
    CountedCalls counted({}, 0);
    ASSERT_EQ(addtest::RunRestore(reference, dir.prefix()).code, DZ_RESTORED);
    for (int k = 0; k < kKinds; ++k) made[k] = calls[k];
  }
  ASSERT_TRUE(ReadAll(reference) == original);
  int failed = 0, finished_later = 0;
  for (const Fault& fault : FaultsFor(made)) {
    for (int err : {ENOSPC, EIO}) {
      SCOPED_TRACE(fault.text + " fails with " + std::to_string(err));
      const std::string target = dir.prefix() + "target.pak";
      WriteAll(target, installed);
      addtest::RestoreResult result;
      {
        CountedCalls counted(fault.at, err);
        result = addtest::RunRestore(target, dir.prefix());
      }
      const bool given_back = ReadAll(target) == original;
      if (err == EIO) {
        // The next opening an uninstall: it finishes the give-back, or
        // makes it, unless the failed one had finished it, journal and all.
        const bool pending = !given_back || !Leftovers(target).empty();
        const addtest::RestoreResult again = addtest::RunRestore(target, dir.prefix());
        EXPECT_EQ(again.code == DZ_RESTORED, pending) << (again.errors.empty() ? "" : again.errors.front());
        EXPECT_EQ(Leftovers(target), std::vector<std::string>());
        EXPECT_TRUE(ReadAll(target) == original);
        failed += result.code != DZ_RESTORED ? 1 : 0;
        continue;
      }
      EXPECT_EQ(RunAdd(target, src, "nothing-matches-this").code, 0);
      EXPECT_EQ(Leftovers(target), std::vector<std::string>());
      const std::string after = ReadAll(target);
      if (result.code != DZ_RESTORED) {
        ++failed;
        EXPECT_FALSE(result.errors.empty());
        if (!given_back && after == original) ++finished_later;
      }
      EXPECT_TRUE(after == original || after == installed) << "neither installed nor the original";
    }
  }
  EXPECT_GT(failed, 3) << "the faults never hit the give-back";
  EXPECT_GT(finished_later, 0) << "no fault left a give-back for the next opening to finish";
}

}  // namespace
