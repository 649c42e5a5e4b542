#include "entry_writer.h"

namespace delzip {

using zipcore::ByteWriter;

bool IsUtf8NonAscii(std::string_view s) {
  bool non_ascii = false;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    non_ascii |= len > 1;
    i += len;
  }
  return non_ascii;
}

std::string TimestampExtra(int64_t mtime) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U16(zipcore::kExtraTimestamp);
  w.U16(5);
  b.push_back(1);  // modification time present
  w.U32(static_cast<uint32_t>(mtime));
  return std::string(b.begin(), b.end());
}

}  // namespace delzip
