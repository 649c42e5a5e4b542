/*
 * Serializes a modification time as a zip extra field.
 */
#include "entry_writer.h"

namespace delzip {

using zipcore::ByteWriter;

std::string TimestampExtra(int64_t mtime) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U16(zipcore::kExtraTimestamp);
  // Payload length: 1 flag byte plus 4 time bytes.
  w.U16(5);
  b.push_back(1);  // modification time present
  w.U32(static_cast<uint32_t>(mtime));
  return std::string(b.begin(), b.end());
}

}  // namespace delzip
