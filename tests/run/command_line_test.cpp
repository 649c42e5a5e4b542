// The Windows command-line splitting rules, case by case.
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* raw;
  Args expected;
};

TEST(SplitCommandLine, FollowsThePlatformRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog.exe inst.txt C:\\Game\\ Hun\\", {"prog.exe", "inst.txt", "C:\\Game\\", "Hun\\"}},
      // Runs of blanks and control characters separate.
      {"prog  a\t\tb\x01\x1f" "c \r\n d", {"prog", "a", "b", "c", "d"}},
      // Quotes group blanks and are removed.
      {"prog \"C:\\My Games\\Game\\\" Hun\\", {"prog", "C:\\My Games\\Game\\", "Hun\\"}},
      // No escape character: the backslash before the closing quote stays.
      {"prog inst.txt \"C:\\Game\\\" \"Hun\\\"", {"prog", "inst.txt", "C:\\Game\\", "Hun\\"}},
      // Quoted and unquoted pieces run together.
      {"prog a\"b c\"d \"e\"f", {"prog", "ab cd", "ef"}},
      // A bare pair of quotes is no argument.
      {"prog \"\" x \"\"\"\" y", {"prog", "x", "y"}},
      // A quote that is never closed runs to the end.
      {"prog \"a b", {"prog", "a b"}},
      {"prog a\\\"b c", {"prog", "a\\b c"}},
      // Bytes above 127 are text, not blanks.
      {"prog \xE1rv\xEDz.txt", {"prog", "\xE1rv\xEDz.txt"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.raw), c.expected) << "raw: " << c.raw;
  }
}

TEST(ParamStr, IsEmptyBeyondTheLastArgument) {
  SetParams({"prog", "inst.txt"});
  EXPECT_EQ(ParamStr(0), "prog");
  EXPECT_EQ(ParamStr(1), "inst.txt");
  EXPECT_EQ(ParamStr(2), "");
  EXPECT_EQ(ParamStr(3), "");
  SetParams({});
}

TEST(ParseRunArguments, OptionsComeFirstInAnyOrderAndOnceEach) {
  struct Case {
    std::vector<std::string> args;  // after the program
    bool check, uninstall, silent;
    std::string script, target, source;
  };
  const std::vector<Case> cases = {
      {{"inst.txt", "G/", "Hun/"}, false, false, false, "inst.txt", "G/", "Hun/"},
      {{"--check", "inst.txt", "G/", "Hun/"}, true, false, false, "inst.txt", "G/", "Hun/"},
      {{"--uninstall", "inst.txt", "G/", "Hun/"}, false, true, false, "inst.txt", "G/", "Hun/"},
      {{"--check", "--uninstall", "inst.txt", "G/", "Hun/"}, true, true, false, "inst.txt", "G/", "Hun/"},
      {{"--uninstall", "--check", "inst.txt", "G/"}, true, true, false, "inst.txt", "G/", ""},
      {{"--silent", "inst.txt", "G/", "Hun/"}, false, false, true, "inst.txt", "G/", "Hun/"},
      {{"--uninstall", "--silent", "inst.txt"}, false, true, true, "inst.txt", "", ""},
      {{"--silent", "--check", "--uninstall", "i"}, true, true, true, "i", "", ""},
      // A repeated option, a look-alike, or an option after the script is a name.
      {{"--uninstall", "--uninstall", "G/"}, false, true, false, "--uninstall", "G/", ""},
      {{"--check", "--check"}, true, false, false, "--check", "", ""},
      {{"--silent", "--silent", "G/"}, false, false, true, "--silent", "G/", ""},
      {{"--Silent", "G/"}, false, false, false, "--Silent", "G/", ""},
      {{"inst.txt", "--silent"}, false, false, false, "inst.txt", "--silent", ""},
      // /S is the Windows program's switch only (the Wine tests take it there).
      {{"/S", "inst.txt"}, false, false, false, "/S", "inst.txt", ""},
      {{"/s", "inst.txt"}, false, false, false, "/s", "inst.txt", ""},
      {{"--Uninstall", "G/"}, false, false, false, "--Uninstall", "G/", ""},
      {{"inst.txt", "--uninstall"}, false, false, false, "inst.txt", "--uninstall", ""},
      {{}, false, false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> params{"prog"};
    params.insert(params.end(), c.args.begin(), c.args.end());
    SetParams(params);
    const RunArguments got = ParseRunArguments();
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(got.check, c.check);
    EXPECT_EQ(got.uninstall, c.uninstall);
    EXPECT_EQ(got.silent, c.silent);
    EXPECT_EQ(std::vector<std::string>({got.script_name, got.target_dir, got.source_subdir}),
              std::vector<std::string>({c.script, c.target, c.source}));
  }
  SetParams({});
}

}  // namespace
