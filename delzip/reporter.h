// How an add speaks to its caller: through the request's callback, on the
// caller's thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "delzip.h"
#include "own_text.h"

namespace delzip {

// Speaks to the caller through its callback.
class Reporter {
 public:
  explicit Reporter(const DZAddRequest& r) : callback_(r.callback), ctx_(r.callback_ctx) {}
  Reporter(DZCallback callback, void* ctx) : callback_(callback), ctx_(ctx) {}

  // Each message is an entry of the table of texts (own_text.h) with what
  // fills its {1} to {9}: the package, a file, the system's reason.
  using Args = std::initializer_list<std::string_view>;

  void Error(Hu id, Args args = {}) const { Error(OwnText(id, args)); }
  // An error that ends the add before it changed anything (or after it was
  // undone): says so once, for every such message. While the package has
  // an append under way (Hold), such messages wait for the undo: only it
  // tells whether the package is unchanged (Release).
  void Refusal(Hu id, Args args = {}) const {
    std::string text = OwnText(id, args);
    if (holding_) {
      held_.push_back(std::move(text));
    } else {
      Error(text + " " + OwnText(Hu::kNotChanged));
    }
  }
  void Hold() const { holding_ = true; }
  // Sends the held refusals, each ending in the entry `ending` after a
  // blank (kNotChanged once the undo succeeded).
  void Release(Hu ending, Args args = {}) const {
    holding_ = false;
    const std::string tail = " " + OwnText(ending, args);
    for (const std::string& text : held_) Error(text + tail);
    held_.clear();
  }
  void Warning(Hu id, Args args = {}) const { Warning(OwnText(id, args)); }
  // A text made by another layer from an entry of the table (what recovery
  // did).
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
  void PlannedRestore(const std::string& package, uint64_t bytes, uint64_t original_size) const {
    Send(DZ_CB_PLANNED, package.c_str(), bytes, original_size);
  }

 private:
  void Error(const std::string& text) const { Send(DZ_CB_ERROR, text.c_str(), 0, 0); }
  int Send(int kind, const char* text, uint64_t done, uint64_t total) const {
    return callback_ != nullptr ? callback_(ctx_, kind, text, done, total) : 0;
  }
  DZCallback callback_;
  void* ctx_;
  mutable bool holding_ = false;
  mutable std::vector<std::string> held_;
};

}  // namespace delzip
