// How an add speaks to its caller: through the request's callback, on the
// caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delzip.h"
#include "own_text.h"

namespace delzip {

// Speaks to the caller through its callback.
class Reporter {
 public:
  explicit Reporter(const DZAddRequest& r) : callback_(r.callback), ctx_(r.callback_ctx) {}
  Reporter(DZCallback callback, void* ctx) : callback_(callback), ctx_(ctx) {}

  void Error(const std::string& text) const { Send(DZ_CB_ERROR, text.c_str(), 0, 0); }
  // An error that ends the add before it changed anything (or after it was
  // undone): says so once, for every such message. While the package has
  // an append under way (Hold), such messages wait for the undo: only it
  // tells whether the package is unchanged (Release).
  void Refusal(const std::string& text) const {
    if (holding_) {
      held_.push_back(text);
    } else {
      Error(text + NotChanged());
    }
  }
  void Hold() const { holding_ = true; }
  // Sends the held refusals, each ending in `ending` (NotChanged() once the
  // undo succeeded).
  void Release(const std::string& ending) const {
    holding_ = false;
    for (const std::string& text : held_) Error(text + ending);
    held_.clear();
  }
  // What ends a refusal: the package was not changed (with its blank).
  static std::string NotChanged() { return " " + OwnText(Hu::kNotChanged); }
  void Warning(const std::string& text) const { Send(DZ_CB_WARNING, text.c_str(), 0, 0); }
  // False when the caller asks to stop.
  bool Progress(uint64_t done, uint64_t total) const { return Send(DZ_CB_PROGRESS, nullptr, done, total) == 0; }
  // A file a plan would add (DZ_PLANNED_* bits); false when the caller asks to stop.
  bool Planned(const std::string& name, uint64_t size, uint32_t bits) const {
    return Send(DZ_CB_PLANNED, name.c_str(), size, bits) == 0;
  }
  // The add needs `needed` bytes where `free` are left: it stops before
  // writing anything.
  void NoRoom(const std::string& package, uint64_t needed, uint64_t free) const {
    Send(DZ_CB_NO_ROOM, package.c_str(), needed, free);
  }
  // The package's open session was undone (its close could not be written).
  void Undone(const std::string& package) const { Send(DZ_CB_UNDONE, package.c_str(), 0, 0); }
  // What a give-back plan would write back, and the original's size.
  void PlannedGiveBack(const std::string& package, uint64_t bytes, uint64_t original_size) const {
    Send(DZ_CB_PLANNED, package.c_str(), bytes, original_size);
  }

 private:
  int Send(int kind, const char* text, uint64_t done, uint64_t total) const {
    return callback_ != nullptr ? callback_(ctx_, kind, text, done, total) : 0;
  }
  DZCallback callback_;
  void* ctx_;
  mutable bool holding_ = false;
  mutable std::vector<std::string> held_;
};

}  // namespace delzip
