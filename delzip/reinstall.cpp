// A reinstall: the files whose entries already hold exactly what the add
// would write, left as they are.
#include "add.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "add_internal.h"
#include "compressor.h"
#include "plan.h"
#include "zip_format.h"

namespace delzip {
namespace {

// Receives what the compressor makes of each file and keeps only its
// result: what the file would be as an entry, nothing written.
class MeasureSink : public CompressSink {
 public:
  explicit MeasureSink(size_t count) : results_(count) {}
  bool Begin(size_t) override { return true; }
  bool Data(const uint8_t*, size_t) override { return true; }
  bool Restart(size_t) override { return true; }
  bool End(size_t index, const FileResult& r) override {
    results_[index] = r;
    return true;
  }
  const std::vector<FileResult>& results() const { return results_; }

 private:
  std::vector<FileResult> results_;
};

// Whether the file's listing agrees with the entry it replaces (the name is
// the entry's already): its size, its date and time, its attributes. Only
// such a file is measured.
bool ListedAsEntry(const Directory& dir, const CentralEntry& e, const FoundFile& f) {
  zipcore::ByteReader r(dir.raw.data() + e.raw_offset + zipcore::kCentralTimeAt, 4);
  const uint16_t time = r.U16(), date = r.U16();
  zipcore::ByteReader a(dir.raw.data() + e.raw_offset + zipcore::kCentralExternalAttrAt, 4);
  uint16_t want_time = 0, want_date = 0;
  DosTimeOf(f.mtime, &want_time, &want_date);
  return e.uncompressed_size == f.size && time == want_time && date == want_date &&
         a.U32() == (f.mode & 0xFFFFu) << 16;
}

}  // namespace

// A reinstall: a file whose entry already holds exactly what the add would
// write for it (its name, CRC-32, sizes, method, date and time, attributes).
// Sets (*same)[i] for each such file; the others are false.
[[nodiscard]] bool FindUnchanged(Job& job, const Directory& dir, const Plan& plan, std::vector<bool>* same) {
  same->assign(job.files.size(), false);
  if (!job.password.empty()) return true;  // an encrypted entry's bytes are new each time
  std::vector<size_t> candidates;
  for (size_t i = 0; i < job.files.size(); ++i) {
    const size_t old = plan.replaces[i];
    if (old != SIZE_MAX && plan.replaced_count[i] == 1 && ListedAsEntry(dir, dir.entries[old], job.files[i])) {
      candidates.push_back(i);
    }
  }
  if (candidates.empty()) return true;
  const std::vector<SourceFile> all = SourcesOf(job);
  std::vector<SourceFile> sources;
  for (size_t i : candidates) sources.push_back(all[i]);
  MeasureSink sink(sources.size());
  CompressError error;
  if (!CompressFiles(sources, std::clamp(job.request.level, 0, 9), AvailableCores(), sink, &error)) {
    return Stop(job, FailCompress(job, error));
  }
  for (size_t k = 0; k < candidates.size(); ++k) {
    const CentralEntry& e = dir.entries[plan.replaces[candidates[k]]];
    const FileResult& r = sink.results()[k];
    (*same)[candidates[k]] = r.method == e.method && r.crc32 == e.crc32 && r.compressed_size == e.compressed_size &&
                             r.uncompressed_size == e.uncompressed_size;
  }
  return true;
}

// Such a file leaves its entry as it is, and nothing is written for it. It
// still counts as added. The others go on; *unchanged counts the ones left.
[[nodiscard]] bool LeaveUnchanged(Job& job, const Directory& dir, Plan* plan, size_t* unchanged) {
  std::vector<bool> same;
  if (!FindUnchanged(job, dir, *plan, &same)) return false;
  *unchanged = static_cast<size_t>(std::count(same.begin(), same.end(), true));
  if (*unchanged == 0) return true;
  std::vector<FoundFile> files;
  std::vector<bool> utf8;
  for (size_t i = 0; i < job.files.size(); ++i) {
    if (same[i]) {
      job.total_bytes -= job.files[i].size;
      continue;
    }
    files.push_back(std::move(job.files[i]));
    utf8.push_back(job.utf8_names[i]);
  }
  job.files = std::move(files);
  job.utf8_names = std::move(utf8);
  *plan = MakePlan(dir, job.files, &job.utf8_names);
  return true;
}

}  // namespace delzip
