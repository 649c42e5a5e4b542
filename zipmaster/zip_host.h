// What the zip component needs from the window it lives in: modal message
// windows, the busy cursor, and a chance for the window to handle pending
// messages while a long call runs. The window shell implements it; until a
// window exists, ConsoleZipHost writes each message to standard error.
#pragma once

#include <cstdint>
#include <string>

enum class TZipMessageKind { Error, Information };

class TZipHost {
 public:
  virtual ~TZipHost() = default;
  // Shows text in a modal window captioned with the application title and
  // returns when the user has dismissed it.
  virtual void ShowZipMessage(TZipMessageKind kind, const std::string& text) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // Lets the window handle what is pending (repaint, close button) and returns.
  virtual void ProcessMessages() = 0;
  // The add under way has handled done of total bytes; a window may show it.
  virtual void ShowAddProgress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
};

// Writes "<caption>: <text>" to standard error, one line a message.
class ConsoleZipHost : public TZipHost {
 public:
  explicit ConsoleZipHost(std::string caption) : caption_(std::move(caption)) {}
  void ShowZipMessage(TZipMessageKind kind, const std::string& text) override;
  void SetBusyCursor(bool) override {}
  void ProcessMessages() override {}

 private:
  std::string caption_;
};
