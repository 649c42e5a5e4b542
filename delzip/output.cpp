#include "output.h"

#include "os.h"

namespace delzip {

using zipcore::File;

// Copies a byte range of another file to the output, in the kernel where it
// can, else through one buffer.
bool Output::CopyFrom(File& from, uint64_t offset, uint64_t length) {
  if (pos_ + length > limit_) {
    too_large_ = true;
    return false;
  }
  if (!Flush()) return false;
  while (length > 0) {
    int64_t n = zipcore::CopyInKernel(from, &offset, file_, &pos_, length);
    if (n <= 0) break;  // not supported here, or the source ended: use the buffer
    length -= static_cast<uint64_t>(n);
  }
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(length, kBufferSize)));
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    if (!from.ReadAt(offset, buf.data(), n) || !file_.WriteAt(pos_, buf.data(), n)) return false;
    offset += n;
    length -= n;
    pos_ += n;
  }
  flushed_ = pos_;
  high_ = std::max(high_, pos_);
  return true;
}

}  // namespace delzip
