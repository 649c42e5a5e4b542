// The component with the real companion library, found beside the running
// program, and the zipadd driver; Info-ZIP's unzip checks what they wrote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "interrupted_add.h"
#include "own_text.h"
#include "temp_dir.h"
#include "zip_bytes.h"
#include "zipmaster.h"

namespace fs = std::filesystem;

namespace {

struct ShellResult {
  int exit_code;
  std::string err;
};

// Runs a shell command and returns its exit code and standard error.
ShellResult Shell(const std::string& command, const fs::path& err_file) {
  int status = std::system((command + " 2>'" + err_file.string() + "'").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(err_file)};
}

class ZipMasterE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("hu/Data/Sub/menu.txt", std::string(5000, 'm'));
    dir.Write("hu/Data/Banner.JPG", std::string(5000, 'j'));
    dir.Write("hu/old.txt", "old entry");
    ASSERT_EQ(Shell("cd '" + root().string() + "' && zip -q ../pkg.zip old.txt", Err()).exit_code, 0);
    fs::remove(root() / "old.txt");
  }
  fs::path root() const { return dir / "hu"; }
  std::string Pkg() const { return (dir / "pkg.zip").string(); }
  fs::path Err() const { return dir / "stderr.txt"; }
  bool UnzipTestPasses() const { return Shell("unzip -tq '" + Pkg() + "' >/dev/null", Err()).exit_code == 0; }

  TempDir dir;
};

TEST_F(ZipMasterE2ETest, AddsAFolderLineAsTheInstallRunDoes) {
  {
    ziptest::RecordingHost host;
    TZipMaster zip(host, {.AddStoreSuffixes = AllStoreSuffixesButExt()});
    zip.FSpecArgs.clear();
    zip.RootDir = root().string() + "\\";
    zip.FSpecArgs.push_back("DATA\\*.*");
    zip.ZipFileName(Pkg());
    zip.AddOptions = {AddDirNames, AddRecurseDirs};
    EXPECT_EQ(zip.Add(), ZE_None);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    EXPECT_EQ(zip.SuccessCnt(), 2);

    // The directory after the add: the new entries are there, the picture
    // stored, the text deflated.
    zip.ZipFileName(Pkg());
    ASSERT_EQ(zip.Count(), 3);
    for (const TZipDirEntry& e : zip.Entries()) {
      SCOPED_TRACE(e.FileName);
      if (e.FileName == "old.txt") continue;
      EXPECT_TRUE(e.FileName == "Data/Sub/menu.txt" || e.FileName == "Data/Banner.JPG");
      EXPECT_EQ(e.CompressionMethod, e.FileName.ends_with(".JPG") ? 0 : 8);
    }
  }
  // The package's directory is written when the component leaves it.
  EXPECT_TRUE(UnzipTestPasses());
  EXPECT_FALSE(fs::exists(Pkg() + ".dzundo"));
}

TEST_F(ZipMasterE2ETest, DriverAddsEachSpecAndFailsWhenOneAddsNothing) {
  const std::string zipadd = "'" ZIPADD_PATH "' '" + Pkg() + "' '" + root().string() + "' ";
  ShellResult ok = Shell(zipadd + "'data\\sub\\*.txt' '>data\\*.jpg'", Err());
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.err, "");
  EXPECT_TRUE(UnzipTestPasses());

  ShellResult none = Shell(zipadd + "'nothing.*'", Err());
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, "QUILLMARSH APPLICATION: No files found matching nothing.*\n");
}

TEST_F(ZipMasterE2ETest, DriverWithoutItsLibraryReportsItAndWritesNothing) {
  const fs::path alone = dir / "bin" / "zipadd";
  fs::create_directories(alone.parent_path());
  fs::copy_file(ZIPADD_PATH, alone);
  const std::string before = ReadAll(Pkg());
  ShellResult run = Shell("'" + alone.string() + "' '" + Pkg() + "' '" + root().string() + "' 'data\\*.*'", Err());
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "QUILLMARSH APPLICATION: Failed to load libDelZip179.so\n");
  EXPECT_EQ(ReadAll(Pkg()), before);
}

}  // namespace

namespace {

// The adds' session is closed before the package is handed to the library
// to be given back: only a whole package is given back. The original given
// back is read when next asked for, and can be added to.
TEST_F(ZipMasterE2ETest, RestoreClosesTheAddsSessionFirst) {
  ziptest::RecordingHost host;
  TZipMaster zip(host);
  zip.RootDir = root().string() + "\\";
  zip.FSpecArgs = {"Data\\Sub\\menu.txt"};
  zip.ZipFileName(Pkg());
  const int original = zip.Count();
  zip.AddOptions = {AddDirNames};
  ASSERT_EQ(zip.Add(), ZE_None);
  EXPECT_TRUE(zip.SessionOpen());
  EXPECT_TRUE(fs::exists(Pkg() + ".dzundo"));

  ASSERT_EQ(zip.Restore(), ZE_None);
  EXPECT_FALSE(zip.SessionOpen());
  EXPECT_FALSE(fs::exists(Pkg() + ".dzundo"));
  EXPECT_TRUE(host.messages.empty()) << host.messages.front();  // closed, not recovered
  EXPECT_TRUE(UnzipTestPasses()) << ReadAll(Err());
  EXPECT_EQ(zip.Count(), original);
  zip.FSpecArgs = {"Data\\Sub\\menu.txt"};
  ASSERT_EQ(zip.Add(), ZE_None);
  EXPECT_EQ(zip.Count(), original + 1);
}

// What an add cut short left is finished by the library before the
// component reads the package, and said once; not while another program
// holds the package, which is then not read at all.
TEST_F(ZipMasterE2ETest, AnInterruptedAddIsFinishedWhenTheNameIsSet) {
  const std::string before = ReadAll(Pkg());
  InterruptASession(Pkg(), "half an entry");
  const std::string interrupted = ReadAll(Pkg());
  ziptest::RecordingHost host;
  TZipMaster zip(host);
  zip.RootDir = root().string() + "\\";
  {
    const int reader = ::open(Pkg().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
    zip.ZipFileName(Pkg());
    ::close(reader);
  }
  EXPECT_EQ(host.messages, (std::vector<std::string>{"I: Zip file could not be opened",
                                                     "E: This archive is not a valid Zip archive"}));
  EXPECT_EQ(ReadAll(Pkg()), interrupted);
  EXPECT_TRUE(fs::exists(zipcore::UndoPathFor(Pkg())));

  host.messages.clear();
  zip.ZipFileName(Pkg());  // once the other program is gone
  EXPECT_EQ(host.messages, std::vector<std::string>{"I: " + OwnTextUtf8(Hu::kRecoveredRolledBack, {Pkg()})});
  EXPECT_EQ(zip.Count(), 1);
  EXPECT_EQ(ReadAll(Pkg()), before);
  EXPECT_FALSE(fs::exists(zipcore::UndoPathFor(Pkg())));
}

// A check reads the package as the library's recovery will leave it, says
// once what that will do, and writes nothing; the install then does it.
TEST_F(ZipMasterE2ETest, ACheckForeseesAnInterruptedAddAndLeavesIt) {
  const std::string before = ReadAll(Pkg());
  InterruptASession(Pkg(), "half an entry");
  const std::string interrupted = ReadAll(Pkg());
  const std::string journal = ReadAll(zipcore::UndoPathFor(Pkg()));
  ziptest::RecordingHost host;
  TZipMaster zip(host);
  zip.RootDir = root().string() + "\\";
  zip.AddOptions = {AddDirNames};
  zip.DryRun = true;
  zip.ZipFileName(Pkg());
  EXPECT_TRUE(zip.UndoPending());
  for (int line = 0; line < 2; ++line) {
    if (line > 0) zip.ZipFileName(Pkg());
    // The half entry lies over the directory: only the journal tells it.
    ASSERT_EQ(zip.Count(), 1);
    EXPECT_EQ(zip.Entries()[0].FileName, "old.txt");
    zip.FSpecArgs = {"Data\\Sub\\menu.txt"};
    EXPECT_EQ(zip.Add(), ZE_None);
  }
  EXPECT_EQ(host.messages, std::vector<std::string>{"I: " + OwnTextUtf8(Hu::kRecoveredRolledBack, {Pkg()})});
  ASSERT_EQ(zip.Planned().size(), 1u);
  EXPECT_EQ(zip.Planned()[0].FileName, "Data/Sub/menu.txt");
  EXPECT_EQ(ReadAll(Pkg()), interrupted);
  EXPECT_EQ(ReadAll(zipcore::UndoPathFor(Pkg())), journal);

  zip.DryRun = false;
  zip.ZipFileName(Pkg());
  EXPECT_FALSE(zip.UndoPending());
  EXPECT_EQ(ReadAll(Pkg()), before);
}

TEST_F(ZipMasterE2ETest, EachSettingOfTheNameShowsTheWarningsAFreshReadingWould) {
  const std::string kGarbage = "I: Warning - Garbage at the end of the zipfile!";
  { std::ofstream(Pkg(), std::ios::binary | std::ios::app) << "trailing bytes"; }
  ziptest::RecordingHost host;
  TZipMaster zip(host);
  zip.RootDir = root().string() + "\\";
  zip.AddOptions = {AddDirNames};
  auto line = [&](const std::string& spec) {
    zip.FSpecArgs = {spec};
    zip.ZipFileName(Pkg());
    zip.Add();
  };
  // Lines that add nothing leave the package as it is: each reading of it
  // warns, the held directory's too.
  for (int i = 0; i < 3; ++i) line("missing.txt");
  EXPECT_EQ(std::count(host.messages.begin(), host.messages.end(), kGarbage), 3);
  // An add's session writes the bytes before its directory: the package it
  // closes to has none after its end record, so later lines do not warn.
  host.messages.clear();
  for (int i = 0; i < 3; ++i) line("Data\\Sub\\menu.txt");
  EXPECT_EQ(std::count(host.messages.begin(), host.messages.end(), kGarbage), 1);
}

}  // namespace
