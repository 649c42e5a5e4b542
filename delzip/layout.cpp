#include "layout.h"

#include <algorithm>
#include <array>
#include <utility>

#include "journal.h"
#include "plan.h"
#include "zip_format.h"

namespace delzip {
namespace {

using zipcore::File;

using zipcore::LocalHeader;

// The local header's extra field (the header starts at `at`); empty when a
// read fails (the file's error() tells) or there is none.
std::vector<uint8_t> ReadLocalExtra(File& pkg, uint64_t at, const LocalHeader& f) {
  std::vector<uint8_t> extra(f.extra_length);
  if (extra.empty() || !pkg.ReadAt(at + f.extra_at(), extra.data(), extra.size())) return {};
  return extra;
}

std::string_view Zip64ExtraOf(const std::vector<uint8_t>& extra) {
  return zipcore::FindZip64Extra({reinterpret_cast<const char*>(extra.data()), extra.size()});
}

// The compressed size a local header without a descriptor gives: its field,
// or the zip64 extra field's value when the field reads 0xFFFFFFFF. False
// when that value is missing.
bool LocalCompressedSize(File& pkg, uint64_t at, const LocalHeader& f, uint64_t* csize) {
  *csize = f.compressed32;
  if (f.compressed32 != zipcore::kZip64Marker) return true;
  std::vector<uint8_t> extra = ReadLocalExtra(pkg, at, f);
  return zipcore::ReadZip64Value(Zip64ExtraOf(extra), zipcore::Zip64Value::kCompressed, f.uncompressed32,
                                 f.compressed32, csize);
}

// Reads a file through a window of 64 KiB, for walking many small records.
class Window {
 public:
  explicit Window(File& file) : file_(file) {}

  // Bytes [at, at + n) of the file (n at most 64 KiB); null when the file
  // ends first or a read fails (the file's error() tells).
  const uint8_t* At(uint64_t at, size_t n) {
    if (at < start_ || at + n > start_ + size_) {
      size_t got = 0;
      buf_.resize(kSize);
      if (!file_.ReadSome(at, buf_.data(), buf_.size(), &got)) return nullptr;
      start_ = at;
      size_ = got;
    }
    if (at + n > start_ + size_) return nullptr;
    return buf_.data() + (at - start_);
  }

 private:
  static constexpr size_t kSize = 64 << 10;
  File& file_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  size_t size_ = 0;
};

// Whether a local header's extra field holds zip64 sizes (then a descriptor
// after the data has 64-bit ones).
bool HasZip64Extra(File& pkg, uint64_t at, const LocalHeader& f) {
  std::vector<uint8_t> extra = ReadLocalExtra(pkg, at, f);
  return Zip64ExtraOf(extra).data() != nullptr;
}

// The end of the data descriptor that follows an entry's data at `at`, as
// the central record's CRC and sizes recognise it; 0 when none of its forms
// fits. wide_first: try 64-bit sizes first.
uint64_t DescriptorEnd(File& pkg, uint64_t at, const zipcore::CentralEntry& e, bool wide_first) {
  std::array<uint8_t, zipcore::kDescriptor64Len> bytes{};
  size_t got = 0;
  if (!pkg.ReadSome(at, bytes.data(), bytes.size(), &got)) return 0;
  const std::array<std::pair<bool, bool>, 4> forms = {{{true, wide_first},
                                                       {false, wide_first},
                                                       {true, !wide_first},
                                                       {false, !wide_first}}};
  for (auto [signed_form, wide] : forms) {
    zipcore::Descriptor d;
    if (!zipcore::ReadDescriptor(bytes.data(), got, signed_form, wide, &d)) continue;
    if (d.crc32 == e.crc32 && d.compressed_size == e.compressed_size && d.uncompressed_size == e.uncompressed_size) {
      return at + zipcore::DescriptorLength(signed_form, wide);
    }
  }
  return 0;
}

// The end of a signed descriptor behind the data that starts at data_start,
// found by its compressed size equalling the distance (a local record whose
// header left the sizes to the descriptor); 0 when there is none before to.
uint64_t FindSignedDescriptor(File& pkg, uint64_t data_start, uint64_t to) {
  Window w(pkg);
  for (uint64_t q = data_start; q + zipcore::kDescriptorLen <= to; ++q) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(zipcore::kDescriptor64Len, to - q));
    const uint8_t* p = w.At(q, n);
    if (p == nullptr) return 0;
    if (zipcore::SignatureAt(p) != zipcore::kDescriptorSig) continue;
    const uint64_t distance = q - data_start;
    zipcore::Descriptor d;
    if (zipcore::ReadDescriptor(p, n, true, false, &d) && d.compressed_size == distance) {
      return q + zipcore::kDescriptorLen;
    }
    if (zipcore::ReadDescriptor(p, n, true, true, &d) && d.compressed_size == distance) {
      return q + zipcore::kDescriptor64Len;
    }
  }
  return 0;
}

// Whether [from, to) holds nothing but whole records that no longer count:
// local records that measure themselves, central records, end records and
// their zip64 forms, as they were written or marked dead by an append.
// Anything else is bytes some other tool put there.
bool OnlyDeadRecords(File& pkg, uint64_t from, uint64_t to) {
  Window w(pkg);
  uint64_t p = from;
  while (p < to) {
    const uint8_t* h = w.At(p, 4);
    if (h == nullptr) return false;
    // A record an earlier add marked dead reads as what it was; a front
    // mark not followed by a local record is a dead one too.
    zipcore::Mark mark = zipcore::Mark::kLive;
    const uint32_t sig = zipcore::WrittenSignatureAt(h, &mark);
    if (mark == zipcore::Mark::kFront) {
      const uint8_t* next = w.At(p + 4, 4);
      if (next != nullptr && zipcore::SignatureAt(next) == zipcore::kLocalSig) {
        p += 4;  // the marker alone
        continue;
      }
    }
    uint64_t length = 0;
    if (size_t head = zipcore::RecordHeadLength(sig); head != 0) {
      if ((h = w.At(p, head)) == nullptr) return false;
      length = zipcore::RecordLength(sig, h);
    } else if (sig == zipcore::kLocalSig) {
      if ((h = w.At(p, zipcore::kLocalFixed)) == nullptr) return false;
      const LocalHeader f = zipcore::ReadLocalHeader(h);
      uint64_t data_start = p + f.length();
      if ((f.flags & zipcore::kFlagDescriptor) == 0) {
        uint64_t csize = 0;
        if (!LocalCompressedSize(pkg, p, f, &csize) || csize > to - p) return false;
        length = f.length() + csize;
      } else {
        uint64_t end = FindSignedDescriptor(pkg, data_start, to);
        if (end == 0) return false;
        length = end - p;
      }
    } else {
      return false;
    }
    if (length > to - p) return false;
    p += length;
  }
  return p == to;
}

// The longest data descriptor: signature, CRC-32, two 64-bit sizes.
constexpr uint64_t kMaxDescriptor = 24;

uint64_t Plus(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The kept entries whose local record starts at one offset.
struct KeptRecord {
  uint64_t start = 0;
  uint64_t csize = 0;     // the largest compressed size they give it
  size_t entry = 0;       // one of them, to measure the record by
  bool one_size = true;   // whether they all give it the same size
};

// Where a kept record ends: exactly when it measures; else as far as its
// header's lengths (without a header, any lengths) and a descriptor take it.
// Its header is read through `w`: the records near a position lie side by
// side (some thousand of small entries within the longest header's reach),
// and one read takes many of them.
uint64_t RecordReach(File& pkg, const zipcore::Directory& dir, const KeptRecord& r, Window& w) {
  uint8_t own[zipcore::kLocalFixed];
  const uint8_t* h = w.At(r.start, sizeof own);
  if (h == nullptr && pkg.ReadAt(r.start, own, sizeof own)) h = own;
  uint64_t span = 0;
  if (h != nullptr && r.one_size && LocalSpanOfHeader(pkg, dir.entries[r.entry], h, &span) == SpanResult::kOk) {
    return r.start + span;
  }
  uint64_t header = zipcore::kLocalFixed + 2 * 0xFFFF;
  if (h != nullptr && zipcore::LocalHeaderAt(h, false)) header = zipcore::ReadLocalHeader(h).length();
  return Plus(Plus(r.start, header), Plus(r.csize, kMaxDescriptor));
}

std::vector<KeptRecord> KeptRecords(const zipcore::Directory& dir, const EntryIndexes& kept) {
  std::vector<KeptRecord> all;
  all.reserve(kept.size());
  for (size_t k : kept) all.push_back({dir.entries[k].local_offset, dir.entries[k].compressed_size, k, true});
  std::sort(all.begin(), all.end(), [](const KeptRecord& a, const KeptRecord& b) { return a.start < b.start; });
  // Entries of one record merged into its first, in place: no second list
  // beside the first (the kept entries of a large package are megabytes).
  size_t records = 0;
  for (const KeptRecord& r : all) {
    if (records == 0 || all[records - 1].start != r.start) {
      all[records++] = r;
      continue;
    }
    KeptRecord& same = all[records - 1];
    same.one_size = same.one_size && same.csize == r.csize;
    same.csize = std::max(same.csize, r.csize);
  }
  all.resize(records);
  return all;
}

// The kept entries whose records could hold one of the positions `at`
// (ascending): those that start at or before one and could reach past it,
// with every other entry of the same record. A few positions in a large
// package have a few such entries; only they need sorting and measuring.
EntryIndexes NearPositions(const zipcore::Directory& dir, const EntryIndexes& kept, const std::vector<uint64_t>& at) {
  std::vector<uint64_t> starts;
  for (size_t k : kept) {
    const zipcore::CentralEntry& e = dir.entries[k];
    const auto p = std::lower_bound(at.begin(), at.end(), e.local_offset);
    const uint64_t most = Plus(Plus(e.local_offset, zipcore::kLocalFixed + 2 * 0xFFFF + kMaxDescriptor), e.compressed_size);
    if (p != at.end() && *p < most) starts.push_back(e.local_offset);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  EntryIndexes near;
  for (size_t k : kept) {
    if (std::binary_search(starts.begin(), starts.end(), dir.entries[k].local_offset)) near.push_back(k);
  }
  return near;
}

}  // namespace

std::vector<bool> InsideKept(File& pkg, const zipcore::Directory& dir, const EntryIndexes& kept,
                             const std::vector<uint64_t>& at, bool starts) {
  std::vector<bool> inside(at.size());
  if (at.empty()) return inside;
  // Each record's end as far as the positions need it: a position before
  // `sure` lies inside whatever lengths its header gives, one from `most`
  // on outside them; only a position between the two needs the record
  // measured.
  std::vector<std::pair<uint64_t, uint64_t>> reach;  // start, end; by start
  Window w(pkg);
  for (const KeptRecord& r : KeptRecords(dir, NearPositions(dir, kept, at))) {
    const uint64_t sure = Plus(r.start, zipcore::kLocalFixed + r.csize);
    const uint64_t most = Plus(Plus(r.start, zipcore::kLocalFixed + 2 * 0xFFFF + kMaxDescriptor), r.csize);
    auto next = std::lower_bound(at.begin(), at.end(), sure);
    reach.emplace_back(r.start, next != at.end() && *next < most ? RecordReach(pkg, dir, r, w) : sure);
  }
  // One sweep: a position is inside when a record starting before it (or
  // at it) reaches past it.
  size_t j = 0;
  uint64_t furthest = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    for (; j < reach.size() && (reach[j].first < at[i] || (starts && reach[j].first == at[i])); ++j) {
      furthest = std::max(furthest, reach[j].second);
    }
    inside[i] = at[i] < furthest;
  }
  return inside;
}

bool RecordBeforeFirstEntry(File& pkg, const zipcore::Directory& dir) {
  const uint64_t first = std::min(dir.cd_start, dir.first_local);
  Window w(pkg);
  for (uint64_t p = 0; p + 4 <= first; ++p) {
    const uint8_t* h = w.At(p, 4);
    if (h == nullptr) return false;
    if (zipcore::LocalHeaderAt(h, false)) return true;
  }
  return false;
}

bool SignedForAndroid(File& pkg, const zipcore::Directory& dir) {
  static constexpr char kMagic[] = "APK Sig Block 42";  // ends the signing block
  constexpr size_t kMagicLen = sizeof kMagic - 1;
  uint8_t tail[kMagicLen];
  return dir.cd_start >= kMagicLen && pkg.ReadAt(dir.cd_start - kMagicLen, tail, kMagicLen) &&
         std::equal(tail, tail + kMagicLen, kMagic);
}

SpanResult LocalSpan(File& pkg, const zipcore::CentralEntry& e, uint64_t* span) {
  uint8_t h[zipcore::kLocalFixed];
  if (!pkg.ReadAt(e.local_offset, h, sizeof h)) return pkg.error() != 0 ? SpanResult::kIo : SpanResult::kUnmeasurable;
  return LocalSpanOfHeader(pkg, e, h, span);
}

SpanResult LocalSpanOfHeader(File& pkg, const zipcore::CentralEntry& e, const uint8_t* h, uint64_t* span) {
  if (!zipcore::LocalHeaderAt(h, false)) return SpanResult::kUnmeasurable;
  const LocalHeader f = zipcore::ReadLocalHeader(h);
  uint64_t data_end = e.local_offset + f.length() + e.compressed_size;
  if ((f.flags & zipcore::kFlagDescriptor) == 0) {
    // The local header is all a streaming reader has: it must say what the
    // directory says, or the copy would cut or overrun the data.
    uint64_t csize = 0;
    if (!LocalCompressedSize(pkg, e.local_offset, f, &csize)) {
      return pkg.error() != 0 ? SpanResult::kIo : SpanResult::kUnmeasurable;
    }
    if (csize != e.compressed_size) return SpanResult::kUnmeasurable;
    *span = data_end - e.local_offset;
    return SpanResult::kOk;
  }
  // With a descriptor the header may leave the sizes out: 0, or all ones
  // when a zip64 extra field stands for them.
  if (f.compressed32 != 0 && f.compressed32 != zipcore::kZip64Marker && f.compressed32 != e.compressed_size) {
    return SpanResult::kUnmeasurable;
  }
  bool wide = HasZip64Extra(pkg, e.local_offset, f);
  uint64_t end = DescriptorEnd(pkg, data_end, e, wide);
  if (end == 0) return pkg.error() != 0 ? SpanResult::kIo : SpanResult::kUnmeasurable;
  *span = end - e.local_offset;
  return SpanResult::kOk;
}

namespace {

// Whether [from, to) holds only records that no longer count, and records
// of ours (each perhaps after zeros).
bool OnlyDroppable(File& pkg, uint64_t from, uint64_t to, const std::vector<std::pair<uint64_t, uint64_t>>& ours) {
  for (const auto& [start, end] : ours) {
    if (end <= from || start >= to) continue;
    if (start < from || end > to) return false;
    if (start > from && !OnlyDeadRecords(pkg, from, start)) {
      // Zeros before one of ours, after any dead records.
      Window w(pkg);
      uint64_t zeros = start;
      while (zeros > from) {
        const uint8_t* b = w.At(zeros - 1, 1);
        if (b == nullptr || *b != 0) break;
        --zeros;
      }
      if (zeros == start || (zeros > from && !OnlyDeadRecords(pkg, from, zeros))) return false;
    }
    from = end;
  }
  return from >= to || OnlyDeadRecords(pkg, from, to);
}

// Where the records that no entry names start before `first` (the first
// entry's record, or the directory): the first live local record from
// which whole local records, each measured by its own header, reach
// `first` exactly. A reader walking from the front would take them for
// entries, so a rewrite leaves them out; the bytes before them (a
// self-extractor's stub) stay. `first` when there are none.
uint64_t UnnamedRecordsStart(File& pkg, uint64_t first) {
  Window w(pkg);
  for (uint64_t p = 0; p + zipcore::kLocalFixed <= first; ++p) {
    const uint8_t* sig = w.At(p, 4);
    if (sig == nullptr) return first;
    if (!zipcore::LocalHeaderAt(sig, false)) continue;
    uint64_t at = p;
    while (first - at >= zipcore::kLocalFixed) {
      uint8_t h[zipcore::kLocalFixed];
      if (!pkg.ReadAt(at, h, sizeof h) || !zipcore::LocalHeaderAt(h, true)) break;
      const LocalHeader f = zipcore::ReadLocalHeader(h);
      if ((f.flags & zipcore::kFlagDescriptor) != 0 || f.compressed32 == 0xFFFFFFFF ||
          f.length() + f.compressed32 > first - at) {
        break;
      }
      at += f.length() + f.compressed32;
    }
    if (at == first) return p;
  }
  return first;
}

}  // namespace

bool MeasureForCompaction(File& pkg, const zipcore::Directory& dir, Layout* layout,
                          const std::vector<std::pair<uint64_t, uint64_t>>& ours, uint64_t from) {
  layout->spans.assign(dir.entries.size(), 0);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(dir.entries.size());
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const zipcore::CentralEntry& e = dir.entries[i];
    if (e.local_offset < from) continue;  // in the prefix, where it is
    if (LocalSpan(pkg, e, &layout->spans[i]) != SpanResult::kOk) return false;
    ranges.emplace_back(e.local_offset, e.local_offset + layout->spans[i]);
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t at = from > 0 ? from : ranges.empty() ? dir.cd_start : ranges.front().first;
  layout->prefix = from > 0 ? from : UnnamedRecordsStart(pkg, at);
  for (const auto& [start, end] : ranges) {
    if (start > at && !OnlyDroppable(pkg, at, start, ours)) return false;
    at = std::max(at, end);  // records that overlap (two names for one) count once
  }
  // From the last record on: unused records, the directory, the end record,
  // and nothing after it.
  return at <= dir.cd_start && OnlyDroppable(pkg, at, dir.file_size, ours);
}

Front PlanFront(File& pkg, const zipcore::Directory& dir, const Plan& plan, FrontMove* move) {
  if (dir.entries.empty()) return Front::kLive;
  // The first record stays when no entry there is dropped, or when another
  // entry that shares it is kept.
  const uint64_t first = dir.first_local;
  const EntryIndexes& kept = plan.kept;
  if (std::none_of(plan.dropped.begin(), plan.dropped.end(),
                   [&](size_t i) { return dir.entries[i].local_offset == first; })) {
    return Front::kLive;
  }
  uint64_t first_kept = UINT64_MAX;
  for (size_t k : kept) first_kept = std::min(first_kept, dir.entries[k].local_offset);
  if (first_kept == first) return Front::kLive;
  // The kept entries' records, by place: whether another kept entry shares
  // one (a list of places, not a node for each entry).
  std::vector<uint64_t> kept_at;
  kept_at.reserve(kept.size());
  for (size_t k : kept) kept_at.push_back(dir.entries[k].local_offset);
  std::sort(kept_at.begin(), kept_at.end());
  auto shared = [&kept_at](uint64_t at) {
    const auto p = std::lower_bound(kept_at.begin(), kept_at.end(), at);
    return p + 1 != kept_at.end() && p[1] == at;
  };
  uint8_t sig[4];
  if (!pkg.ReadAt(first, sig, sizeof sig) || !zipcore::LocalHeaderAt(sig, false)) {
    return Front::kLive;
  }
  if (kept.empty()) return Front::kNoFit;
  const uint64_t room = first_kept - first;
  // The smallest candidates first, by the directory's estimate; the exact
  // span decides.
  std::vector<std::pair<uint64_t, size_t>> candidates;
  for (size_t i = 0; i < kept.size(); ++i) {
    const zipcore::CentralEntry& e = dir.entries[kept[i]];
    uint64_t estimate = LocalSpanEstimate(e);
    if (estimate <= room && estimate <= zipcore::kMaxHead && !shared(e.local_offset)) {
      candidates.emplace_back(estimate, i);
    }
  }
  // One that lies inside another kept entry's record stays where it is:
  // its old signature, marked dead, would lie in that entry's data.
  std::vector<uint64_t> starts;
  for (const auto& c : candidates) starts.push_back(dir.entries[kept[c.second]].local_offset);
  std::sort(starts.begin(), starts.end());
  const std::vector<bool> inside = InsideKept(pkg, dir, kept, starts, false);
  std::erase_if(candidates, [&](const std::pair<uint64_t, size_t>& c) {
    uint64_t at = dir.entries[kept[c.second]].local_offset;
    return inside[static_cast<size_t>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin())];
  });
  std::sort(candidates.begin(), candidates.end());
  if (candidates.size() > 16) candidates.resize(16);
  for (const auto& [estimate, i] : candidates) {
    const zipcore::CentralEntry& e = dir.entries[kept[i]];
    uint64_t span = 0;
    SpanResult r = LocalSpan(pkg, e, &span);
    if (r == SpanResult::kIo) return Front::kNoFit;
    if (r != SpanResult::kOk || (span != room && span + zipcore::kLocalFixed > room)) continue;
    *move = FrontMove{i, first, e.local_offset, span, room};
    if (move->overwritten() > zipcore::kMaxHead) continue;
    return Front::kMove;
  }
  return Front::kNoFit;
}

std::vector<uint8_t> FillerRecord(uint64_t length) {
  zipcore::EntryRecord e;
  e.version_needed = 10;
  e.compressed_size = e.uncompressed_size = length - zipcore::kLocalFixed;
  std::vector<uint8_t> out;
  zipcore::ByteWriter w(&out);
  zipcore::WriteDeadLocalHeader(w, e);
  return out;
}

}  // namespace delzip
