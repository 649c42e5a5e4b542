// The shell for a machine without a display (a build server, a terminal
// session): nothing is shown and nobody is asked anything.

#include <cstdio>

#include "shell.h"

namespace shell {
namespace {

class HeadlessShell : public Shell {
 public:
  explicit HeadlessShell(std::string title) : title_(std::move(title)) {}

  void CreateMainWindow(const FormDefinition&) override {}
  void Run(const std::function<void()>& on_first_activate) override { on_first_activate(); }
  void SetWindowTop(int) override {}
  void SetWindowLeft(int) override {}
  void CloseMainWindow() override {}
  void ShowErrorBox(const std::string& text) override { WriteLine(text); }

  void ShowZipMessage(TZipMessageKind, const std::string& text) override { WriteLine(text); }
  void SetBusyCursor(bool) override {}
  void ProcessMessages() override {}

 private:
  // One message, one line: line breaks inside the text become spaces.
  void WriteLine(const std::string& text) {
    std::string line = title_ + ": " + text;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

  std::string title_;
};

}  // namespace

std::unique_ptr<Shell> OpenHeadlessShell(const std::string& title) {
  return std::make_unique<HeadlessShell>(title);
}

}  // namespace shell
