/*
 * Cuts a raw command line into arguments, and reads a run's options and names from one stored
 * list. SetParams has to fill that list before ParseRunArguments reads it through ParamStr.
 */
#include "command_line.h"

namespace {

std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}

bool IsSilentOption(std::string_view arg) { return arg == kSilentOption || IsSystemSilentOption(arg); }

bool IsBlank(char c) {
  auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= ' ';
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view raw) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && IsBlank(raw[i])) ++i;
    std::string arg;
    bool quoted = false;
    // A quote left open runs to the end of the line; x"a b"y gives the one argument xa by.
    for (; i < raw.size() && (quoted || !IsBlank(raw[i])); ++i) {
      if (raw[i] == '"') {
        quoted = !quoted;
      } else {
        arg.push_back(raw[i]);
      }
    }
    // Blanks at the end of the line also arrive here, with arg empty.
    if (!arg.empty()) args.push_back(std::move(arg));
  }
  return args;
}

void SetParams(std::vector<std::string> args) { Params() = std::move(args); }

std::string ParamStr(size_t i) { return i < Params().size() ? Params()[i] : std::string(); }

RunArguments ParseRunArguments() {
  RunArguments args;
  size_t i = 1;
  // Needs no bound: past the last argument ParamStr gives an empty string, which matches no
  // option.
  for (;; ++i) {
    const std::string arg = ParamStr(i);
    // A repeated option fails its test and ends the loop: --check --check a makes the second
    // --check the script name and a the target folder.
    if (arg == kCheckOption && !args.check) {
      args.check = true;
    } else if (arg == kUninstallOption && !args.uninstall) {
      args.uninstall = true;
    } else if (IsSilentOption(arg) && !args.silent) {
      args.silent = true;
    } else {
      break;
    }
  }
  args.script_name = ParamStr(i);
  args.target_dir = ParamStr(i + 1);
  args.source_subdir = ParamStr(i + 2);
  return args;
}
