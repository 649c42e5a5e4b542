// The zip component against stand-in libraries: the message of each way a
// directory read fails and of each check of an add, what it hands the
// library, how it maps the library's results, and the refusal of nested
// calls.
#include "own_text.h"
#include "zipmaster.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "file.h"
#include "temp_dir.h"
#include "zip_bytes.h"

namespace fs = std::filesystem;
using ziptest::BuildZip;
using ziptest::PutU16;
using ziptest::PutU32;
using ziptest::ZipBytes;

namespace {

// The entries are stored uncompressed, so the size a test expects is the length of the text: "menu
// text" gives 9. Several tests also count on there being exactly 2 entries here.
const std::vector<ziptest::TestEntry> kEntries = {
    {"readme.txt", "hello", ""},
    {"data/menu.txt", "menu text", "entry comment"},
};
// This text passes through the request log, which Requests() splits at '|' and at line ends, so it
// must contain neither or the fields after it would shift.
const std::string kArchiveComment = "archive comment";
const std::string kNotValid = "E: This archive is not a valid Zip archive";
// Compared as one whole string, so the order of the suffixes and the single ':' between them count
// as well as the set itself.
const std::string kDefaultSuffixes =
    ".gif:.png:.z:.zip:.zoo:.arc:.lzh:.arj:.taz:.tgz:.lha:.rar:.ace:.cab:.gz:.gzip:.jar:.exe:.jpg:.jpeg:.7zp:.mp3:"
    ".wmv:.wma:.dvr-ms:.avi";

// A whole-file lock taken through another open of the file, as another
// program holds it.
class ForeignLock {
 public:
  // flock ties a lock to the open file description, not to the process, so this second open
  // conflicts with the component's own open even though both are in one program. LOCK_NB makes a
  // lock that cannot be had fail the expectation at once instead of hanging the test.
  ForeignLock(const fs::path& path, int op) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, op | LOCK_NB), 0);
  }
  // Closing the descriptor also gives up the lock, as nothing else refers to this open of the
  // file.
  ~ForeignLock() { ::close(fd_); }
  // A copy would close the same descriptor twice and drop the lock while the other object still
  // counts on it.
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

 private:
  int fd_;
};

// One request as the scripted library logged it.
struct Request {
  // All fields stay text, as logged. The shorter lines fill them differently: "0|finish|" puts the
  // word "finish" in archive, and "1|restore|<path>" puts "restore" in archive and the path in
  // root; the remaining fields stay empty.
  std::string call, archive, root, spec, options, level, suffixes, comment, password, session;
};

// Gives each test a fresh folder with a whole package, and a component that loads the scripted
// library. Tests steer that library through the environment and read back what it was asked
// through Requests().
class ZipMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = BuildZip(kEntries, kArchiveComment);
    WriteAll(Pkg(), base.bytes);
    fs::create_directories(dir / "src");
    ::setenv("FAKE_DZ_LOG", (dir / "requests.log").c_str(), 1);
  }
  // The environment belongs to the whole process, so a script left set would steer the next test's
  // library. This runs before the members are destroyed, so what zip asks of the library at its
  // own end is no longer logged.
  void TearDown() override {
    for (const char* name : {"FAKE_DZ_RESULT", "FAKE_DZ_LOG", "FAKE_DZ_EVENTS", "FAKE_DZ_REPLACE"}) ::unsetenv(name);
  }

  std::string Pkg() const { return (dir / "pkg.zip").string(); }

  // The calls the install run makes for one file line.
  int AddLine(const std::string& spec) {
    // The spec is in place before the name is set, and the options follow after it; setting the
    // name must therefore leave the spec list alone for Add() to find it.
    zip.FSpecArgs.clear();
    zip.RootDir = (dir / "src").string();
    zip.FSpecArgs.push_back(spec);
    zip.ZipFileName(Pkg());
    zip.AddOptions = {AddDirNames, AddRecurseDirs};
    return zip.Add();
  }

  // Reads the whole log from the start at each call, so the result grows over a test unless the
  // log is removed. With no log yet the stream fails to open and the list is empty, which is how
  // tests show that the library was not asked.
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    std::ifstream in(dir / "requests.log");
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Request r;
      for (std::string* f : {&r.call, &r.archive, &r.root, &r.spec, &r.options, &r.level, &r.suffixes, &r.comment,
                             &r.password, &r.session}) {
        std::getline(fields, *f, '|');
      }
      out.push_back(r);
    }
    return out;
  }

  // The order of these members matters: zip takes host when it is built, so host must come before
  // it, and destruction in reverse order ends zip while host and dir still exist.
  TempDir dir;
  ziptest::RecordingHost host;
  TZipMaster zip{host, {.AddStoreSuffixes = AllStoreSuffixesButExt(), .DLLDirectory = FAKE_SCRIPTED_DIR}};
  ZipBytes base;
};

TEST_F(ZipMasterTest, ReadsTheDirectoryWhenTheNameIsSet) {
  zip.ZipFileName(Pkg());
  EXPECT_EQ(zip.ErrCode(), ZE_None);
  EXPECT_TRUE(host.messages.empty());
  ASSERT_EQ(zip.Count(), 2);
  EXPECT_EQ(zip.Entries()[1].FileName, "data/menu.txt");
  // The length of "menu text".
  EXPECT_EQ(zip.Entries()[1].UncompressedSize, 9u);
  EXPECT_EQ(zip.ZipComment(), kArchiveComment);
  // Pending messages at start and end and once per entry; hourglass around.
  EXPECT_EQ(host.process_calls, 4);
  EXPECT_EQ(host.cursor, (std::vector<bool>{true, false}));

  // Read again on every set, also for the same name.
  WriteAll(Pkg(), BuildZip({{"only.txt", "x", ""}}, "").bytes);
  zip.ZipFileName(Pkg());
  ASSERT_EQ(zip.Count(), 1);
  EXPECT_EQ(zip.Entries()[0].FileName, "only.txt");
  EXPECT_EQ(zip.ZipComment(), "");
}

// Each case damages a fresh copy of the package, sets its name and compares the exact messages,
// the code, the name left behind and the entry count. Damage met while reading the directory
// clears the name and leaves no entries; a file without a usable end record keeps its name; a mere
// warning keeps name and entries.
TEST_F(ZipMasterTest, EachDamageOfThePackageHasItsMessage) {
  struct Case {
    const char* what;
    std::function<std::string(const ZipBytes&)> damage;
    std::vector<std::string> messages;
    int code;
    bool name_cleared;
    int entries;
  };
  // Turns a change made in place into a function that returns a damaged copy, so base stays whole
  // for the next case. The change is captured by value because the returned function outlives this
  // call. Cases that alter the length of the package build their string directly.
  auto with = [](auto change) {
    return [change](const ZipBytes& z) {
      std::string s = z.bytes;
      change(z, s);
      return s;
    };
  };
  // The end record is 22 bytes without its comment, so 21 bytes cannot hold one. A directory size
  // of 1 puts its start one byte before the end record: 1 + 22 + 15 bytes of archive comment make
  // 38, fewer than the 46 of a central header. The lengths of 0xFFFF are put in the last central
  // record, where they run past the end of the file.
  const std::vector<Case> cases = {
      {"no end record", with([](const ZipBytes& z, std::string& s) { s[z.end + 3] = 'X'; }), {kNotValid},
       ZE_NotZip, false, 0},
      {"shorter than an end record", [](const ZipBytes& z) { return z.bytes.substr(0, 21); }, {kNotValid},
       ZE_NotZip, false, 0},
      {"directory larger than what precedes the end record",
       with([](const ZipBytes& z, std::string& s) { PutU32(s, z.end + 12, 0x7FFFFFFF); }),
       {"E: Seek error reading Zip archive!"}, ZE_SeekError, true, 0},
      {"bad central signature", with([](const ZipBytes& z, std::string& s) { s[z.central[0] + 2] = 9; }),
       {"E: A central header signature is wrong"}, ZE_HeaderSignature, true, 0},
      {"central record cut short by the end of the file",
       with([](const ZipBytes& z, std::string& s) { PutU32(s, z.end + 12, 1); }),
       {"E: Error while reading a central header"}, ZE_HeaderRead, true, 0},
      {"central name cut short", with([](const ZipBytes& z, std::string& s) { PutU16(s, z.central[1] + 28, 0xFFFF); }),
       {"E: Error while reading a central file name"}, ZE_NameRead, true, 0},
      {"central extra field cut short",
       with([](const ZipBytes& z, std::string& s) { PutU16(s, z.central[1] + 30, 0xFFFF); }),
       {"E: Error while reading a central header"}, ZE_HeaderRead, true, 0},
      {"central comment cut short",
       with([](const ZipBytes& z, std::string& s) { PutU16(s, z.central[1] + 32, 0xFFFF); }),
       {"E: Error while reading a file comment"}, ZE_CommentRead, true, 0},
      {"data before the package", [](const ZipBytes& z) { return std::string(100, 'x') + z.bytes; },
       {"I: Warning - Error in zip structure!"}, ZE_None, false, 2},
      {"bytes after the end record", [](const ZipBytes& z) { return z.bytes + "trailing junk"; },
       {"I: Warning - Garbage at the end of the zipfile!"}, ZE_None, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One component serves all the cases, so the messages of the case before must go; a name it
    // cleared does no harm, as the name is set again below.
    host.messages.clear();
    WriteAll(Pkg(), c.damage(base));
    zip.ZipFileName(Pkg());
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(zip.ErrCode(), c.code);
    EXPECT_EQ(zip.ZipFileName(), c.name_cleared ? "" : Pkg());
    EXPECT_EQ(zip.Count(), c.entries);
  }
}

// Warnings are repeated at each reading, unlike the reason why a package cannot be written, which
// is told once. Three readings of a package with both faults give six messages, the structure
// warning first each time.
TEST_F(ZipMasterTest, EveryReadingOfAnUnchangedPackageShowsItsWarnings) {
  WriteAll(Pkg(), std::string(100, 'x') + base.bytes + "trailing junk");
  for (int i = 0; i < 3; ++i) zip.ZipFileName(Pkg());
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    expected.insert(expected.end(),
                    {"I: Warning - Error in zip structure!", "I: Warning - Garbage at the end of the zipfile!"});
  }
  EXPECT_EQ(host.messages, expected);
}

TEST_F(ZipMasterTest, AnAddAfterAnUnreadableDirectoryHasNoArchive) {
  std::string s = base.bytes;
  // Breaks the first central signature. The failed read clears the name, so the add that follows
  // stops at its check for a name and returns that code, not the one of the read.
  s[base.central[0]] = 'X';
  WriteAll(Pkg(), s);
  EXPECT_EQ(AddLine("*.txt"), ZE_NoZipName);
  EXPECT_EQ(host.messages, (std::vector<std::string>{"E: A central header signature is wrong",
                                                     "E: Error - no zip file specified!"}));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ZipMasterTest, PackageOverFourGigabytesIsNotAZip) {
  // 4,294,967,396 bytes, more than a 32-bit offset can reach. Growing the file fills it with zeros
  // without using that much disk.
  fs::resize_file(Pkg(), 0x100000000ull + 100);  // sparse
  zip.ZipFileName(Pkg());
  EXPECT_EQ(host.messages, std::vector<std::string>{kNotValid});
  EXPECT_EQ(zip.ErrCode(), ZE_NotZip);
}

TEST_F(ZipMasterTest, PackageWrittenByAnotherProgramCannotBeOpened) {
  ForeignLock writer(Pkg(), LOCK_EX);
  zip.ZipFileName(Pkg());
  EXPECT_EQ(host.messages, (std::vector<std::string>{"I: Zip file could not be opened", kNotValid}));
  // The code belongs to the first of the two messages: the later "not a valid Zip archive" does
  // not replace it with ZE_NotZip.
  EXPECT_EQ(zip.ErrCode(), ZE_OpenFailed);
  EXPECT_EQ(zip.Count(), 0);
}

TEST_F(ZipMasterTest, MissingPackageIsNoErrorAndNameCanBeWrittenTheWindowsWay) {
  zip.ZipFileName((dir / "new.zip").string());
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(zip.ErrCode(), ZE_None);
  EXPECT_EQ(zip.Count(), 0);
  EXPECT_EQ(zip.ZipFileName(), (dir / "new.zip").string());

  // Separators and case as an install script on Windows writes them.
  std::string windows_name = dir.path() + "\\PKG.Zip";
  // The file on disk is pkg.zip, found despite the backslash and the other case. The name reads
  // back as it was given, not as it was resolved.
  zip.ZipFileName(windows_name);
  EXPECT_EQ(zip.Count(), 2);
  EXPECT_EQ(zip.ZipFileName(), windows_name);
}

// The scripted library exports a plan for restores but none for adds. A dry run must then fail as
// with an unfit library rather than fall back on the real add.
TEST_F(ZipMasterTest, DryRunNeverAsksALibraryThatCannotPlan) {
  zip.DryRun = true;
  EXPECT_EQ(AddLine("readme.txt"), ZE_BadLibrary);
  EXPECT_EQ(host.messages,
            std::vector<std::string>{"E: Unable to load " FAKE_SCRIPTED_DIR "/libDelZip179.so - It is old or corrupt"});
  EXPECT_TRUE(Requests().empty());  // its DZ_Add would have written
  EXPECT_TRUE(zip.Planned().empty());
  EXPECT_EQ(ReadAll(Pkg()), base.bytes);
}

// Each case starts from a state in which the add would pass, spoils one thing, and expects that
// check's message and code. Whatever the check, the spec list is emptied, the package keeps its
// bytes and the library gets no request.
TEST_F(ZipMasterTest, FirstFailingCheckEndsTheAddWithNothingWritten) {
  // Lives outside the cases so that the lock one of them takes lasts until after its Add(); the
  // loop then lets go of it.
  std::optional<ForeignLock> held;
  const fs::path bad_lib_dir = dir / "badlib";
  fs::create_directories(bad_lib_dir);
  // The file has the right name but cannot be loaded. That tells a library that is found and unfit
  // (ZE_BadLibrary) from one that is not there (ZE_LoadFailed).
  WriteAll(bad_lib_dir / TZipMaster::kDllName, "not a shared library");
  struct Case {
    const char* what;
    std::function<void()> prepare;  // after the name is set and the spec given
    std::string message;
    int code;
    std::string why = {};  // told after the message, the first time
  };
  // The read-only and the in-use case concern the same package, and each still expects its
  // explanation: having told one reason does not silence another.
  const std::vector<Case> cases = {
      {"empty spec list", [&] { zip.FSpecArgs.clear(); }, "E: Nothing to add - no file names given!",
       ZE_NoFiles},
      {"no archive name", [&] { zip.ZipFileName(""); }, "E: Error - no zip file specified!", ZE_NoZipName},
      {"missing folder", [&] { zip.ZipFileName(dir.path() + "\\Gone\\pkg.zip"); },
       "E: Destination directory '" + dir.path() + "\\Gone' must exist!", ZE_NoDestDir},
      {"read-only package", [&] { fs::permissions(Pkg(), fs::perms::owner_read | fs::perms::group_read); },
       "E: Cannot write to " + Pkg(), ZE_CannotWrite, OwnTextUtf8(Hu::kPackageReadOnly, {Pkg()})},
      {"package open in another program", [&] { held.emplace(Pkg(), LOCK_SH); }, "E: Cannot write to " + Pkg(),
       ZE_CannotWrite, OwnTextUtf8(Hu::kPackageInUse, {Pkg()})},
      {"library missing", [&] { zip.DLLDirectory = (dir / "src").string(); },
       "E: Failed to load libDelZip179.so", ZE_LoadFailed},
      {"library too old", [&] { zip.DLLDirectory = FAKE_OLD_DIR; },
       "E: Unable to load " FAKE_OLD_DIR "/libDelZip179.so - It is old or corrupt", ZE_BadLibrary},
      {"library too new", [&] { zip.DLLDirectory = FAKE_NEW_DIR; },
       "E: Unable to load " FAKE_NEW_DIR "/libDelZip179.so - It is old or corrupt", ZE_BadLibrary},
      {"library without DZ_Add", [&] { zip.DLLDirectory = FAKE_NO_ADD_DIR; },
       "E: Unable to load " FAKE_NO_ADD_DIR "/libDelZip179.so - It is old or corrupt", ZE_BadLibrary},
      {"library not loadable", [&] { zip.DLLDirectory = bad_lib_dir.string(); },
       "E: Unable to load " + (bad_lib_dir / TZipMaster::kDllName).string() + " - It is old or corrupt",
       ZE_BadLibrary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(Pkg(), base.bytes);
    fs::permissions(Pkg(), fs::perms::owner_read | fs::perms::owner_write);
    // The library cases point this elsewhere, so it is put back before each case, as are the
    // permissions, the specs and the name.
    zip.DLLDirectory = FAKE_SCRIPTED_DIR;
    zip.RootDir = (dir / "src").string();
    zip.FSpecArgs = {"*.txt"};
    zip.ZipFileName(Pkg());
    // Cleared before the case is prepared, not after, so a message shown on setting an empty name
    // or one in a missing folder would fail the comparison too.
    host.messages.clear();
    c.prepare();
    EXPECT_EQ(zip.Add(), c.code);
    held.reset();
    EXPECT_EQ(zip.ErrCode(), c.code);
    std::vector<std::string> messages{c.message};
    if (!c.why.empty()) messages.push_back("I: " + c.why);
    EXPECT_EQ(host.messages, messages);
    EXPECT_TRUE(zip.FSpecArgs.empty());
    EXPECT_EQ(ReadAll(Pkg()), base.bytes);
    EXPECT_TRUE(Requests().empty());
  }
}

// The refusal itself comes with each add, the explanation with the first alone: three adds give
// four messages.
TEST_F(ZipMasterTest, WhyAPackageCannotBeWrittenIsToldOncePerPackage) {
  zip.DLLDirectory = FAKE_SCRIPTED_DIR;
  zip.RootDir = (dir / "src").string();
  zip.ZipFileName(Pkg());
  fs::permissions(Pkg(), fs::perms::owner_read | fs::perms::group_read);
  host.messages.clear();
  for (int line = 0; line < 3; ++line) {
    // Add() empties the list even when it fails, so each round must fill it again; otherwise the
    // later rounds would end with ZE_NoFiles.
    zip.FSpecArgs = {"*.txt"};
    EXPECT_EQ(zip.Add(), ZE_CannotWrite);
  }
  const std::string refused = "E: Cannot write to " + Pkg();
  EXPECT_EQ(host.messages, (std::vector<std::string>{refused, "I: " + OwnTextUtf8(Hu::kPackageReadOnly, {Pkg()}),
                                                     refused, refused}));
  fs::permissions(Pkg(), fs::perms::owner_read | fs::perms::owner_write);
}

// Results -1 to -5 have their own words, and another negative one is shown as a number. Zero means
// nothing matched, which is an information with its own code, and a positive result is the number
// of files added.
TEST_F(ZipMasterTest, LibraryResultsBecomeTheirMessages) {
  struct Case {
    int result;
    std::vector<std::string> messages;
    int code;
    int added;
  };
  const std::vector<Case> cases = {
      {-1, {"E: DLL Error - User Cancelled"}, ZE_DllError, 0},
      {-2, {"E: DLL Error - Aborting"}, ZE_DllError, 0},
      {-3, {"E: DLL Error - Exception in handler "}, ZE_DllError, 0},
      {-4, {"E: DLL Error - Not enough memory"}, ZE_DllError, 0},
      {-5, {"E: DLL Error - Invalid structure"}, ZE_DllError, 0},
      {-9, {"E: critical DLL Error -9"}, ZE_DllError, 0},
      {0, {"I: No files found matching data\\*.txt"}, ZE_NothingAdded, 0},
      {7, {}, ZE_None, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ::setenv("FAKE_DZ_RESULT", std::to_string(c.result).c_str(), 1);
    zip.FSpecArgs.clear();
    zip.ZipFileName(Pkg());
    host.messages.clear();
    // The message for result 0 must name the bare spec data\*.txt: the blanks, the '>' marker and
    // above all the password after '<' are taken off before the spec is shown.
    zip.FSpecArgs = {" >data\\*.txt<secret "};
    EXPECT_EQ(zip.Add(), c.code);
    EXPECT_EQ(host.messages, c.messages);
    EXPECT_EQ(zip.SuccessCnt(), c.added);
    EXPECT_TRUE(zip.FSpecArgs.empty());
  }
}

TEST_F(ZipMasterTest, LibraryMessagesAndProgressReachTheHost) {
  ::setenv("FAKE_DZ_EVENTS", "W:disk nearly full;P;P;E:cannot read x.txt", 1);
  ::setenv("FAKE_DZ_RESULT", "-2", 1);
  zip.ZipFileName(Pkg());
  zip.FSpecArgs = {"*.txt"};
  // Taken after the name is set, since reading the directory calls ProcessMessages too.
  int before = host.process_calls;
  zip.Add();
  EXPECT_EQ(host.messages, (std::vector<std::string>{"I: disk nearly full", "E: cannot read x.txt",
                                                     "E: DLL Error - Aborting"}));
  // One call for each "P" event. The warning and the error cause none, and neither does the failed
  // add, which does not look at the directory afterwards.
  EXPECT_EQ(host.process_calls - before, 2);
}

TEST_F(ZipMasterTest, UnattendedShowsNothingButKeepsTheCodes) {
  zip.Unattended = true;
  std::string s = base.bytes;
  s[base.central[0] + 2] = 9;
  WriteAll(Pkg(), s);
  zip.ZipFileName(Pkg());
  EXPECT_EQ(zip.ErrCode(), ZE_HeaderSignature);
  // The bad signature has cleared the name and no spec was given, so two checks would fail; the
  // code shows that the empty spec list is tested before the name.
  EXPECT_EQ(zip.Add(), ZE_NoFiles);

  WriteAll(Pkg(), base.bytes);
  ::setenv("FAKE_DZ_RESULT", "-4", 1);
  EXPECT_EQ(AddLine("*.txt"), ZE_DllError);
  EXPECT_TRUE(host.messages.empty());
}

// A leading '|' turns recursion off and a leading '>' turns it on, whatever AddRecurseDirs says;
// text after '<' is the password. So '|' with the option set logs "1", and '>' without it logs
// "3".
TEST_F(ZipMasterTest, SpecConventionsAreTakenOffBeforeTheLibrarySeesThem) {
  struct Case {
    const char* line;
    const char* spec;
    bool recurse_option;  // AddRecurseDirs set
    const char* options;  // DZ_ADD_DIRNAMES | DZ_ADD_RECURSE as the library gets them
    const char* password;
  };
  // Blanks around the spec go, but those inside a password stay: "pass word" arrives whole. A
  // password that is empty or begins with a blank counts as none, and the library then gets a null
  // pointer, logged as "(none)".
  const std::vector<Case> cases = {
      {" \tdata\\*.txt\r\n", "data\\*.txt", true, "3", "(none)"},
      {"|data\\*.txt", "data\\*.txt", true, "1", "(none)"},
      {">data\\*.txt", "data\\*.txt", false, "3", "(none)"},
      {"data\\*.txt", "data\\*.txt", false, "1", "(none)"},
      {"data\\*.txt<secret", "data\\*.txt", true, "3", "secret"},
      {"> data\\*.txt <pass word", "data\\*.txt", false, "3", "pass word"},
      {"data\\*.txt< secret", "data\\*.txt", true, "3", "(none)"},
      {"data\\*.txt<", "data\\*.txt", true, "3", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    zip.ZipFileName(Pkg());
    zip.FSpecArgs = {c.line};
    zip.AddOptions = {AddDirNames};
    if (c.recurse_option) zip.AddOptions.insert(AddRecurseDirs);
    ASSERT_EQ(zip.Add(), ZE_None);
    // The log grows with every case; the last line is the request just made.
    Request r = Requests().back();
    EXPECT_EQ(r.spec, c.spec);
    EXPECT_EQ(r.options, c.options);
    EXPECT_EQ(r.password, c.password);
  }
}

// Restores the working folder when the test ends.
class WorkingFolder {
 public:
  // The old folder is saved in the initializer, before the body changes it. As a local of the test
  // this object ends before the fixture does, so the process has left the scratch folder by then.
  explicit WorkingFolder(const fs::path& to) : was_(fs::current_path()) { fs::current_path(to); }
  ~WorkingFolder() { fs::current_path(was_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path was_;
};

// Relative names in the wrong case and with backslashes must reach the library as full paths as
// they are on disk: "Src\Data\" becomes <dir>/src/data, without the closing separator. The comment
// sent is the one read from the existing package.
TEST_F(ZipMasterTest, RequestCarriesFullPathsSettingsAndTheArchiveComment) {
  fs::create_directories(dir / "src" / "data");
  WorkingFolder cwd(dir.path());
  zip.RootDir = "Src\\Data\\";
  zip.FSpecArgs = {"*.txt"};
  zip.ZipFileName("PKG.ZIP");
  zip.AddOptions = {AddDirNames, AddRecurseDirs};
  ASSERT_EQ(zip.Add(), ZE_None);
  // Resolving the relative names must not leave the process in another folder.
  EXPECT_EQ(fs::current_path(), fs::path(dir.path()));
  ASSERT_EQ(Requests().size(), 1u);
  Request r = Requests()[0];
  EXPECT_EQ(r.archive, Pkg());
  EXPECT_EQ(r.root, (dir / "src" / "data").string());
  EXPECT_EQ(r.level, "9");
  EXPECT_EQ(r.suffixes, kDefaultSuffixes);
  EXPECT_EQ(r.comment, kArchiveComment);
}

TEST_F(ZipMasterTest, StoreSuffixString) {
  EXPECT_EQ(zip.StoreSuffixString(), kDefaultSuffixes);
  zip.AddStoreSuffixes.insert(assEXT);
  // The list is split at ':', blanks are trimmed, a missing dot is added and the empty last part
  // is dropped, which gives ".dds" and ".tga".
  zip.AddStoreExts = ".dds: tga :";
  EXPECT_EQ(zip.StoreSuffixString(), kDefaultSuffixes + ":.dds:.tga");
  // This replaces the whole set, assEXT included, so the extra extensions no longer appear
  // although AddStoreExts still holds them.
  zip.AddStoreSuffixes = {assJPG, assDVR};
  EXPECT_EQ(zip.StoreSuffixString(), ".jpg:.dvr-ms");
  zip.AddStoreSuffixes.clear();
  EXPECT_EQ(zip.StoreSuffixString(), "");
}

// The library swaps the package during every add, whatever it returns, so the entry count shows
// whether the component read it again: after result 0 it still holds the 2 entries from before the
// swap. With a replacement set, the library keeps no session open either.
TEST_F(ZipMasterTest, DirectoryIsReadAgainOnlyAfterFilesWereAdded) {
  const fs::path after = dir / "after.zip";
  WriteAll(after, BuildZip({{"a.txt", "a", ""}, {"b.txt", "b", ""}, {"c.txt", "c", ""}}, "new comment").bytes);
  ::setenv("FAKE_DZ_REPLACE", after.c_str(), 1);

  ::setenv("FAKE_DZ_RESULT", "0", 1);
  AddLine("*.txt");
  EXPECT_EQ(zip.Count(), 2);

  ::setenv("FAKE_DZ_RESULT", "3", 1);
  EXPECT_EQ(AddLine("*.txt"), ZE_None);
  EXPECT_EQ(zip.SuccessCnt(), 3);
  ASSERT_EQ(zip.Count(), 3);
  EXPECT_EQ(zip.Entries()[2].FileName, "c.txt");
  EXPECT_EQ(zip.ZipComment(), "new comment");

  // A directory that cannot be read after the add is reported like any other.
  std::string broken = ReadAll(after);
  // Spoils the third byte of the first central signature. Setting the name still reads the whole
  // package left by the add before; the damaged one arrives during this add, so the library's 3
  // added files end as ZE_HeaderSignature.
  broken[broken.find("PK\x01\x02") + 2] = 9;
  WriteAll(after, broken);
  host.messages.clear();
  EXPECT_EQ(AddLine("*.txt"), ZE_HeaderSignature);
  EXPECT_EQ(host.messages, std::vector<std::string>{"E: A central header signature is wrong"});
  EXPECT_EQ(zip.ZipFileName(), "");
}

TEST_F(ZipMasterTest, OneRequestPerSpec) {
  ::setenv("FAKE_DZ_RESULT", "2", 1);
  zip.ZipFileName(Pkg());
  zip.FSpecArgs = {"a\\*.txt", "b\\*.txt"};
  EXPECT_EQ(zip.Add(), ZE_None);
  // The counts of the requests are summed: 2 + 2.
  EXPECT_EQ(zip.SuccessCnt(), 4);
  std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].spec, "a\\*.txt");
  EXPECT_EQ(requests[1].spec, "b\\*.txt");
  // Each hands over the library's state, and keeps the package's session open.
  EXPECT_EQ(requests[0].session, "open");
  EXPECT_EQ(requests[1].session, "open");
}

// The library owns the session: the component asks it to finish the one
// its adds keep open when it leaves the package, and at its end, when the
// run's journal removals are made durable and the state freed.
TEST_F(ZipMasterTest, TheLibraryIsAskedToFinishTheSessionWhenThePackageIsLeft) {
  // Finish lines carry "0" as their call and their word in the archive field; other lines are adds
  // here.
  auto calls = [&] {
    std::vector<std::string> out;
    for (const Request& r : Requests()) out.push_back(r.call == "0" ? r.archive : "add");
    return out;
  };
  {
    // A component of its own, so that the end of this block destroys it and its last request can
    // be checked. The fixture's zip makes no request in this test.
    TZipMaster other(host);
    other.DLLDirectory = FAKE_SCRIPTED_DIR;
    other.ZipFileName(Pkg());
    other.FSpecArgs = {"*.txt"};
    ASSERT_EQ(other.Add(), ZE_None);
    EXPECT_TRUE(other.SessionOpen());
    other.FSpecArgs = {"*.txt"};
    ASSERT_EQ(other.Add(), ZE_None);  // the same session
    EXPECT_EQ(calls(), (std::vector<std::string>{"add", "add"}));
    other.ZipFileName("");
    EXPECT_FALSE(other.SessionOpen());
    EXPECT_EQ(calls(), (std::vector<std::string>{"add", "add", "finish"}));
  }
  // The session was already finished when the name was emptied, so the end adds "finish run" alone
  // and no second "finish".
  EXPECT_EQ(calls(), (std::vector<std::string>{"add", "add", "finish", "finish run"}));
}

// While an operation runs, the host's ProcessMessages may call back into the component. Add() then
// returns ZE_Busy without using up the specs, and setting the name is ignored; the outer operation
// goes on with its own specs, name and result.
TEST_F(ZipMasterTest, NestedCallsDoNothing) {
  ::setenv("FAKE_DZ_EVENTS", "P", 1);
  std::vector<int> nested;
  host.on_process = [&] {
    size_t specs = zip.FSpecArgs.size();
    nested.push_back(zip.Add());
    EXPECT_EQ(zip.FSpecArgs.size(), specs);
    zip.ZipFileName((dir / "other.zip").string());
    EXPECT_EQ(zip.ZipFileName(), Pkg());
  };
  EXPECT_EQ(AddLine("*.txt"), ZE_None);
  // The function refers to the local nested, which is gone before the fixture destroys zip and
  // host.
  host.on_process = nullptr;

  EXPECT_EQ(zip.ErrCode(), ZE_None);
  EXPECT_EQ(zip.SuccessCnt(), 1);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(host.messages.empty());
  // During the name's read (start, 2 entries, end), the progress report and
  // the look after the add (start, end: the directory is the one the add
  // left, nothing is read).
  EXPECT_EQ(nested.size(), 7u);
  for (int rc : nested) EXPECT_EQ(rc, ZE_Busy);
  EXPECT_EQ(host.cursor, (std::vector<bool>{true, false, true, false}));
}

TEST_F(ZipMasterTest, LibraryIsReleasedAfterEachAddUnlessKeptLoaded) {
  AddLine("*.txt");
  AddLine("*.txt");
  zip.Dll_Load = true;
  AddLine("*.txt");
  AddLine("*.txt");
  std::vector<std::string> calls;
  // A finish would show up as "0", so the expected list also says that setting the same name again
  // does not end the session of the adds.
  for (const Request& r : Requests()) calls.push_back(r.call);
  // The library counts requests since it was loaded.
  EXPECT_EQ(calls, (std::vector<std::string>{"1", "1", "1", "2"}));
}

// The "R:12:34" event is the library's plan, handed on as 12 bytes to write and an original size
// of 34. The real restore afterwards must drop that earlier plan.
TEST_F(ZipMasterTest, RestoreAsksTheLibraryAndADryRunAsksItsPlan) {
  ::setenv("FAKE_DZ_EVENTS", "R:12:34", 1);
  zip.ZipFileName(Pkg());
  zip.DryRun = true;
  EXPECT_EQ(zip.Restore(), ZE_None);
  EXPECT_TRUE(zip.PlannedRestore().Planned);
  EXPECT_EQ(zip.PlannedRestore().BytesWritten, 12u);
  EXPECT_EQ(zip.PlannedRestore().OriginalSize, 34u);

  ::unsetenv("FAKE_DZ_EVENTS");
  zip.DryRun = false;
  EXPECT_EQ(zip.Restore(), ZE_None);
  EXPECT_EQ(zip.ErrCode(), ZE_None);
  EXPECT_FALSE(zip.PlannedRestore().Planned);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(zip.Count(), 2);  // the package read again as it was given back
  std::vector<std::string> calls;
  for (const Request& r : Requests()) calls.push_back(r.call + "|" + r.archive + "|" + r.root);
  // Loaded for each call and released after it.
  EXPECT_EQ(calls, (std::vector<std::string>{"1|plan-restore|" + Pkg(), "1|restore|" + Pkg()}));
}

TEST_F(ZipMasterTest, RestoreRefusalsBecomeTheirMessagesAndCodes) {
  struct Case {
    const char* what;
    std::function<void()> prepare;  // after the name is set
    std::vector<std::string> messages;
    int code;
    bool asked;  // the library was asked
  };
  const std::vector<Case> cases = {
      {"the library refuses",
       [] {
         ::setenv("FAKE_DZ_EVENTS", "E:Cannot give the package back: the game changed it.", 1);
         ::setenv("FAKE_DZ_RESULT", "-2", 1);
       },
       {"E: Cannot give the package back: the game changed it.", "E: DLL Error - Aborting"}, ZE_DllError, true},
      {"a result it has no word for", [] { ::setenv("FAKE_DZ_RESULT", "7", 1); }, {"E: critical DLL Error 7"},
       ZE_DllError, true},
      {"no archive name", [&] { zip.ZipFileName(""); }, {"E: Error - no zip file specified!"}, ZE_NoZipName, false},
      {"read-only package", [&] { fs::permissions(Pkg(), fs::perms::owner_read | fs::perms::group_read); },
       {"E: Cannot write to " + Pkg(), "I: " + OwnTextUtf8(Hu::kPackageReadOnly, {Pkg()})}, ZE_CannotWrite, false},
      {"library without DZ_Restore", [&] { zip.DLLDirectory = FAKE_NO_RESTORE_DIR; },
       {"E: " + OwnTextUtf8(Hu::kLibraryCannotGiveBack, {FAKE_NO_RESTORE_DIR "/libDelZip179.so"})},
       ZE_BadLibrary, false},
  };
  // The dry run must come second: the explanation for the read-only package is told in the first
  // round, and the second round expects it to be left out.
  for (const bool dry_run : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", dry run" : ""));
      for (const char* name : {"FAKE_DZ_RESULT", "FAKE_DZ_EVENTS"}) ::unsetenv(name);
      fs::permissions(Pkg(), fs::perms::owner_read | fs::perms::owner_write);
      // Without this the request count below would include the earlier cases.
      fs::remove(dir / "requests.log");
      zip.DLLDirectory = FAKE_SCRIPTED_DIR;
      zip.DryRun = dry_run;
      zip.ZipFileName(Pkg());
      host.messages.clear();
      c.prepare();
      EXPECT_EQ(zip.Restore(), c.code);
      EXPECT_EQ(zip.ErrCode(), c.code);
      // Why a package cannot be written is told once: not again in the dry run.
      const bool told_before = dry_run && c.code == ZE_CannotWrite;
      // Drops the last message, which is the explanation; the refusal before it is still expected.
      const std::vector<std::string> told(c.messages.begin(), c.messages.end() - (told_before ? 1 : 0));
      EXPECT_EQ(host.messages, told);
      EXPECT_EQ(Requests().size(), c.asked ? 1u : 0u);
      // A refused dry run must not leave a plan behind either.
      EXPECT_FALSE(zip.PlannedRestore().Planned);
      EXPECT_EQ(ReadAll(Pkg()), base.bytes);
    }
  }
  // Unattended: the same codes, no window.
  zip.Unattended = true;
  zip.DryRun = false;
  zip.DLLDirectory = FAKE_NO_RESTORE_DIR;
  host.messages.clear();
  EXPECT_EQ(zip.Restore(), ZE_BadLibrary);
  EXPECT_TRUE(host.messages.empty());
}

}  // namespace
