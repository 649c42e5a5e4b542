// Keep and origin records of any content, sealed with their check sums, so
// that the fuzzer reaches the fields behind them: parsing must fail cleanly
// or give back what the fields say, never read or write outside them. And
// the same bytes as an original's directory: the run of structures the
// first close marks dead reads the same marked, and its marks put back give
// back the bytes.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "keep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> body(data, size);
  const zipcore::ByteBuffer sealed = zipcore::SealBody(body);

  // As a keep record, ending where a directory would start.
  std::vector<uint8_t> record(sealed.begin(), sealed.end());
  const std::string footer = zipcore::KeepFooter(sealed.size());
  record.insert(record.end(), footer.begin(), footer.end());
  zipcore::Keep keep;
  uint64_t length = 0;
  if (zipcore::ParseKeepEndingAt(record, &keep, &length)) {
    if (length != record.size()) std::abort();
    // What it keeps reads back as written.
    const std::vector<uint8_t> again = zipcore::EncodeKeep(keep);
    zipcore::Keep back;
    if (!zipcore::ParseKeepEndingAt(again, &back, &length) || zipcore::EncodeKeep(back) != again) std::abort();
    // Its map makes records from an image of the original's length, never
    // reading past it.
    const uint64_t image_length = keep.orig_size - keep.orig_cd;
    if (keep.records.known && image_length <= (uint64_t{16} << 20)) {
      std::vector<uint8_t> image(static_cast<size_t>(image_length)), records;
      if (!zipcore::RebuildRecords(keep.records, image, &records) || records.size() != keep.records.Length()) {
        std::abort();
      }
    }
  }

  // As an original's directory, marked dead and put back.
  std::vector<uint64_t> places, again;
  const uint64_t run = zipcore::DirectoryRun(body, UINT64_MAX, [&](uint64_t at) { places.push_back(at); }, false);
  std::vector<uint8_t> marked(data, data + size);
  zipcore::MarkRun(marked, 0, places, true);
  if (zipcore::DirectoryRun(marked, run, [&](uint64_t at) { again.push_back(at); }) != run || again != places) {
    std::abort();
  }
  // Only the signatures' "PK" changed, and a run's places all held it.
  zipcore::MarkRun(marked, 0, places, false);
  if (!std::equal(marked.begin(), marked.end(), data)) std::abort();

  // As an origin record, for the original its own fields name (up to 16
  // MiB of image, so that a field cannot ask for all memory).
  zipcore::Keep origin;
  origin.origin_hash = zipcore::Hash64(std::span<const uint8_t>(sealed.data(), sealed.size()));
  if (size >= 36) {
    auto field = [&](size_t at) {
      uint64_t v = 0;
      for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data[at + i]) << (8 * i);
      return v;
    };
    origin.orig_size = field(12);
    origin.orig_cd = field(20);
  }
  if (origin.orig_cd > origin.orig_size || origin.orig_size - origin.orig_cd > (uint64_t{16} << 20)) return 0;
  zipcore::ByteBuffer image;
  const std::span<const uint8_t> origin_record(sealed.data(), sealed.size());
  const bool decoded = zipcore::DecodeOrigin(origin_record, origin, &image);
  if (decoded && image.size() != origin.orig_size - origin.orig_cd) std::abort();
  // Proved a few chunks at a time, it is taken exactly when it decodes.
  if (zipcore::OriginReadsBack(origin_record, origin) != decoded) std::abort();
  return 0;
}
