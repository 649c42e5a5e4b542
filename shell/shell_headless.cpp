// The shell for a machine without a display (a build server, a terminal
// session): nothing is shown and nobody is asked anything.

#include "message_line.h"
#include "pacing.h"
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
  void ShowErrorBox(const std::string& text) override { WriteMessageLine(title_, text); }
  void ShowProgress(std::uint64_t done, std::uint64_t line_end, std::uint64_t total) override {
    progress_.Script(done, line_end, total);
    WriteProgressLine(title_, progress_.Scaled(100));
  }
  void ShowAddProgress(std::uint64_t done, std::uint64_t total) override {
    progress_.Add(done, total);
    WriteProgressLine(title_, progress_.Scaled(100));
  }

  void ShowZipMessage(TZipMessageKind, const std::string& text) override { WriteMessageLine(title_, text); }
  void SetBusyCursor(bool) override {}
  void ProcessMessages() override {}

 private:
  std::string title_;
  // Kept between calls and shared by both progress methods.
  RunProgress progress_;
};

}  // namespace

std::unique_ptr<Shell> OpenHeadlessShell(const std::string& title) {
  return std::make_unique<HeadlessShell>(title);
}

}  // namespace shell
