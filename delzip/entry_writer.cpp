/*
 * Encodes a modification time for an entry, as an extra field and as DOS fields.
 */
#include "entry_writer.h"

#include <ctime>

#include "os.h"

namespace delzip {

using zipcore::ByteWriter;

std::string TimestampExtra(int64_t mtime) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U16(zipcore::kExtraTimestamp);
  // Length of what follows: 1 flag byte + 4 time bytes.
  w.U16(5);
  b.push_back(1);  // modification time present
  w.U32(static_cast<uint32_t>(mtime));
  return std::string(b.begin(), b.end());
}

void DosTimeOf(int64_t mtime, uint16_t* dos_time, uint16_t* dos_date) {
  std::tm local{};
  // A failed conversion passes null, so the zeroed tm isn't taken for a date.
  zipcore::ToDosTime(zipcore::LocalTime(mtime, &local) ? &local : nullptr, dos_time, dos_date);
}

}  // namespace delzip
