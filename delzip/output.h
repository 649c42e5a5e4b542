// Where an add writes: one file, sequentially, through a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file.h"
#include "zip_format.h"

namespace delzip {

// Writes sequentially at a growing offset through a buffer; can patch bytes
// already written and move back (to write a file again, stored). Refuses to
// go past `limit` bytes (a classic package's 4 GiB).
class Output {
 public:
  Output(zipcore::File& file, uint64_t start, uint64_t limit)
      : file_(file), pos_(start), flushed_(start), high_(start), limit_(limit) {
    buf_.reserve(kBufferSize);
  }

  // No byte at or past `at` is written before every byte written below it
  // is flushed to the disk (File::Sync): a session's first entries must be
  // durable before they reach past the package's old end, where its token
  // record lies (zipcore/records/journal.h, P1).
  void SetBarrier(uint64_t at) { barrier_ = at; }

  [[nodiscard]] bool Write(const void* data, size_t n) {
    if (pos_ + n > limit_) {
      too_large_ = true;
      return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    if (pos_ + n > barrier_) {
      const size_t before = barrier_ > pos_ ? static_cast<size_t>(barrier_ - pos_) : 0;
      if (before > 0 && !Write(p, before)) return false;
      barrier_ = UINT64_MAX;
      if (!Flush() || !file_.Sync()) return false;
      p += before;
      n -= before;
    }
    if (buf_.size() + n > kBufferSize && !Flush()) return false;
    if (n >= kBufferSize) {
      if (!file_.WriteAt(pos_, p, n)) return false;
      pos_ += n;
      flushed_ = pos_;
    } else {
      buf_.insert(buf_.end(), p, p + n);
      pos_ += n;
    }
    high_ = std::max(high_, pos_);
    return true;
  }

  [[nodiscard]] bool Write(const std::vector<uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }

  [[nodiscard]] bool CopyFrom(zipcore::File& from, uint64_t offset, uint64_t length);

  // Overwrites bytes written earlier.
  [[nodiscard]] bool Patch(uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (offset >= flushed_) {
      std::copy(bytes.begin(), bytes.end(), buf_.begin() + static_cast<std::ptrdiff_t>(offset - flushed_));
      return true;
    }
    return Flush() && file_.WriteAt(offset, bytes.data(), bytes.size());
  }

  // Moves the write position back; what follows it is written again.
  [[nodiscard]] bool Rewind(uint64_t offset) {
    if (offset >= flushed_) {
      buf_.resize(static_cast<size_t>(offset - flushed_));
    } else {
      if (!Flush()) return false;
      flushed_ = offset;
    }
    pos_ = offset;
    return true;
  }

  [[nodiscard]] bool Flush() {
    if (buf_.empty()) return true;
    if (!file_.WriteAt(flushed_, buf_.data(), buf_.size())) return false;
    flushed_ += buf_.size();
    buf_.clear();
    return true;
  }

  // Flushes and cuts off whatever an earlier, longer pass left beyond pos().
  [[nodiscard]] bool Finish() { return Flush() && (high_ == pos_ || file_.Truncate(pos_)); }

  uint64_t pos() const { return pos_; }
  bool too_large() const { return too_large_; }

 private:
  static constexpr size_t kBufferSize = size_t{8} << 20;  // up to this, an add (entries and directory) is one write
  zipcore::File& file_;
  std::vector<uint8_t> buf_;
  uint64_t pos_;
  uint64_t flushed_;  // file offset of buf_[0]
  uint64_t high_;     // the furthest any write reached
  uint64_t limit_;
  uint64_t barrier_ = UINT64_MAX;
  bool too_large_ = false;
};

}  // namespace delzip
