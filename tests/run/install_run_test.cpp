// The install run's handling of lines, with a stand-in for the zip component:
// which lines reach it, in what form, and what the log says of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "own_text.h"
#include "prog2.h"
#include "temp_dir.h"

namespace {

// Feeds script lines to an InstallRun one at a time, with lambdas in place of the zip component,
// the refusal messages and the uninstaller. A line starting with ! chooses the package, and the
// file lines after it go to that package, or nowhere if it was not accepted. Both tests set the
// folders and create the log before the first line, and close the log before reading it. They then
// compare the recorded calls, the counters and the log's bytes.
struct Call {
  std::string root_dir, spec, package_path;
  bool operator==(const Call&) const = default;
};

TEST(InstallRun, LinesReachTheComponentAndTheLog) {
  TempDir dir;
  dir.Write("data.pak", "a package");
  dir.Write("Hun/c.txt", "c");
  // The name exists but is a folder, so !folder.pak must fail just as !missing.pak does.
  std::filesystem::create_directories(dir.prefix() + "folder.pak");
  std::vector<Call> calls;
  std::vector<std::string> refusals;
  InstallRun run(
      [&](const std::string& root, const std::string& spec, const std::string& pkg) {
        calls.push_back({root, spec, pkg});
        // The result counts as files added: 1 for c.txt, 0 for d.txt<pw, which makes the latter an
        // error entry.
        return spec == "c.txt";  // the component added c.txt only
      },
      [&](const std::string& text) { refusals.push_back(text); });
  run.TargetDir = dir.prefix();
  run.SourceSubdir = "Hun/";
  run.log_file.Create(dir.prefix() + "Quillmarsh.log");
  // before.txt has no package yet, skipped.txt follows a missing one and after.txt a refused one,
  // so none of them is passed on or logged. The empty line leaves data.pak chosen, so c.txt still
  // reaches it.
  for (const char* line : {"before.txt", "!missing.pak", "skipped.txt", "!folder.pak", "!data.pak", "", "c.txt",
                           "d.txt<pw", "!..\\x.pak", "after.txt"}) {
    run.CurrentLine = line;
    run.ProcessLine();
  }
  run.log_file.Close();

  const std::string t = dir.prefix(), src = t + "Hun/", pkg = t + "data.pak";
  // The component gets the password as written; only the log shows it as ***.
  EXPECT_EQ(calls, (std::vector<Call>{{src, "c.txt", pkg}, {src, "d.txt<pw", pkg}}));
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0], OwnTextUtf8(Hu::kPackageRefused, {OwnTextUtf8(Hu::kNameClimbs), t + "..\\x.pak"}));
  EXPECT_EQ(run.ErrorEntryCount, 4);  // missing.pak, folder.pak, d.txt, ..\x.pak
  EXPECT_FALSE(run.PackageOk);
  EXPECT_EQ(ReadAll(t + "Quillmarsh.log"),
            "\r\nHIBA: " + t + "missing.pak\r\n\r\n"
            "\r\nHIBA: " + t + "folder.pak\r\n\r\n"
            "\r\nCsomagf\xE1jl: " + pkg + "\r\n\r\n"
            "Telep\xEDt\xE9s: " + src + "c.txt\r\n"
            "HIBA: " + src + "d.txt<***\r\n"
            "\r\nHIBA: " + t + "..\\x.pak\r\n\r\n");
}

TEST(InstallRun, AnUninstallGivesEachPackageBackOnceAndPassesFileLinesOver) {
  TempDir dir;
  dir.Write("data.pak", "a package");
  dir.Write("other.pak", "another");
  dir.Write("game.pak", "the game's own");
  std::vector<std::string> uninstalled, refusals;
  InstallRun run([](const std::string&, const std::string&, const std::string&) -> int {
                   // File lines must not reach the component in an uninstall, not even c.txt,
                   // which follows a package that was restored.
                   ADD_FAILURE() << "an uninstall adds nothing";
                   return 0;
                 },
                 [&](const std::string& text) { refusals.push_back(text); },
                 [&](const std::string& root, const std::string& pkg) {
                   EXPECT_EQ(root, dir.prefix() + "Hun/");
                   uninstalled.push_back(pkg);
                   // Each of the three results leads to a different outcome: untouched for
                   // game.pak, restored for data.pak, and an error entry for other.pak.
                   if (pkg.ends_with("game.pak")) return UninstallResult::kNothingToUninstall;
                   // other.pak is refused
                   return pkg.ends_with("data.pak") ? UninstallResult::kUninstalled : UninstallResult::kRefused;
                 });
  run.Uninstall = true;
  run.TargetDir = dir.prefix();
  run.SourceSubdir = "Hun/";
  run.log_file.Create(dir.prefix() + "Quillmarsh.log");
  // The last five lines hold four repeats. DATA.PAK counts as data.pak, since case does not
  // matter, and a package that failed or was refused is not tried or logged again.
  for (const char* line : {"before.txt", "!missing.pak", "!data.pak", "c.txt", "!other.pak", "!game.pak", "!DATA.PAK",
                           "!other.pak", "!missing.pak", "!..\\x.pak", "!..\\x.pak"}) {
    run.CurrentLine = line;
    run.ProcessLine();
  }
  run.log_file.Close();

  const std::string t = dir.prefix();
  // missing.pak and ..\x.pak fail the run's own checks, so the uninstaller never sees them.
  EXPECT_EQ(uninstalled, (std::vector<std::string>{t + "data.pak", t + "other.pak", t + "game.pak"}));
  EXPECT_EQ(refusals.size(), 1u);  // ..\x.pak, once
  // missing.pak, other.pak and ..\x.pak, each counted once despite its repeat.
  EXPECT_EQ(run.ErrorEntryCount, 3);
  EXPECT_EQ(run.PackagesRestored, 1);
  EXPECT_EQ(run.PackagesUntouched, 1);  // counted as done, no HIBA
  EXPECT_EQ(ReadAll(t + "Quillmarsh.log"),
            "\r\nHIBA: " + t + "missing.pak\r\n\r\n"
            "\r\nVissza\xE1ll\xEDt\xE1s: " + t + "data.pak\r\n\r\n"
            "\r\nHIBA: " + t + "other.pak\r\n\r\n"
            "\r\nNincs mit vissza\xE1ll\xEDtani: " + t + "game.pak\r\n\r\n"
            "\r\nHIBA: " + t + "..\\x.pak\r\n\r\n");
}

}  // namespace
