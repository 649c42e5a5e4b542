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

}  // namespace
