// The program's command-line arguments. On Windows the program receives one
// raw command line and splits it itself; elsewhere the shell has split it
// and the arguments are taken as they come.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a raw command line into its arguments, the program name first:
// runs of blanks and control characters (bytes 1 to 32) separate arguments;
// a double quote groups everything up to the next double quote, the quotes
// are removed, and quoted and unquoted pieces run together into one
// argument; there is no escape character, so a backslash before a closing
// quote stays; a piece that comes out empty (a bare pair of quotes) is no
// argument.
std::vector<std::string> SplitCommandLine(std::string_view raw);

// The program's arguments, its name first: on Windows its raw command
// line split (SplitCommandLine), elsewhere argv as the shell split it
// (command_line_win32.cpp, command_line_posix.cpp).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets the arguments that ParamStr returns (argument 0 is the program).
void SetParams(std::vector<std::string> args);

// Argument i; an empty string beyond the last.
std::string ParamStr(size_t i);

// The options a run may start with, before the script's name: a check
// instead of the run, an uninstall instead of an install, and a silent run
// (no window and no message window: every message goes to standard error
// only; on Windows also /S, the switch installers take for it), each at
// most once and in any order. Any other argument in their place is the
// script's name.
inline constexpr std::string_view kCheckOption = "--check";
inline constexpr std::string_view kUninstallOption = "--uninstall";
inline constexpr std::string_view kSilentOption = "--silent";
// The system's own switch for a silent run, taken besides --silent: /S on
// Windows, none elsewhere.
bool IsSystemSilentOption(std::string_view argument);

// What the arguments (ParamStr) ask for: the options, then SCRIPT,
// TARGETDIR and SOURCESUBDIR.
struct RunArguments {
  bool check = false;
  bool uninstall = false;
  bool silent = false;
  std::string script_name;
  std::string target_dir;
  std::string source_subdir;
};
RunArguments ParseRunArguments();
