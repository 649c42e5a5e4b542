#include "plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "names.h"

namespace delzip {
namespace {

constexpr size_t kDescriptorLen = 16;       // signature, CRC-32, sizes

}  // namespace

using zipcore::ByteWriter;
using zipcore::CentralEntry;
using zipcore::Directory;
using zipcore::EntryRecord;

uint64_t LocalSpanEstimate(const CentralEntry& e) {
  return zipcore::kLocalFixed + e.name_length + e.extra_length + e.compressed_size +
         ((e.flags & zipcore::kFlagDescriptor) ? kDescriptorLen : 0);
}

std::string MatchKey(std::string_view name) { return zipcore::FoldCase(zipcore::ToSlashes(name)); }

Plan MakePlan(const Directory& dir, const std::vector<FoundFile>& files) {
  std::unordered_map<std::string, size_t> new_by_name;
  // Both forms keep a name's length: only names as long as a new one can match.
  std::unordered_set<size_t> new_lengths;
  for (size_t i = 0; i < files.size(); ++i) {
    new_by_name.emplace(MatchKey(files[i].entry_name), i);
    new_lengths.insert(files[i].entry_name.size());
  }
  Plan plan;
  plan.slot_of_new.assign(files.size(), SIZE_MAX);
  plan.replaces.assign(files.size(), SIZE_MAX);
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const CentralEntry& e = dir.entries[i];
    auto it = new_lengths.contains(e.name_length) ? new_by_name.find(MatchKey(dir.Name(e))) : new_by_name.end();
    if (it == new_by_name.end()) {
      plan.kept.push_back(i);
      plan.kept_bytes += LocalSpanEstimate(dir.entries[i]);
    } else if (plan.slot_of_new[it->second] == SIZE_MAX) {
      plan.slot_of_new[it->second] = plan.kept.size();
      plan.replaces[it->second] = i;
    }
  }
  for (size_t& slot : plan.slot_of_new) {
    if (slot == SIZE_MAX) slot = plan.kept.size();
  }
  return plan;
}

bool BuildDirectory(const Directory& dir, const Plan& plan, const std::vector<EntryRecord>& added,
                    const std::vector<uint64_t>* kept_offsets, uint64_t cd_offset, const std::string& comment,
                    std::vector<uint8_t>* out_bytes) {
  std::vector<uint8_t>& out = *out_bytes;
  out.clear();
  size_t cd_bytes = 0;
  for (size_t k : plan.kept) cd_bytes += dir.entries[k].raw_length;
  out.reserve(cd_bytes + added.size() * 128 + zipcore::kZip64EndFixed + zipcore::kZip64LocatorLen +
              zipcore::kEndFixed + comment.size());
  ByteWriter w(&out);
  size_t next_new = 0;
  std::vector<size_t> order(added.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan.slot_of_new[a] < plan.slot_of_new[b]; });
  auto emit_new_before = [&](size_t slot) {
    while (next_new < order.size() && plan.slot_of_new[order[next_new]] <= slot) {
      zipcore::WriteCentralRecord(w, added[order[next_new++]]);
    }
  };
  for (size_t k = 0; k < plan.kept.size(); ++k) {
    emit_new_before(k);
    const CentralEntry& e = dir.entries[plan.kept[k]];
    size_t at = out.size();
    w.Bytes(dir.raw.data() + e.raw_offset, e.raw_length);
    if (kept_offsets != nullptr && (*kept_offsets)[k] != e.local_offset &&
        !zipcore::SetCentralOffset(out.data() + at, e.raw_length, (*kept_offsets)[k])) {
      return false;
    }
  }
  emit_new_before(SIZE_MAX);

  zipcore::EndRecord end;
  end.disk_entries = end.total_entries = plan.kept.size() + added.size();
  end.cd_size = out.size();
  end.cd_offset = cd_offset;
  end.comment = comment;
  end.zip64 = dir.zip64;
  if (dir.zip64) {
    end.zip64_made = dir.end.zip64_made;
    end.zip64_needed = std::max(dir.end.zip64_needed, zipcore::kVersionZip64);
  }
  zipcore::WriteEndRecord(w, end);
  return true;
}

}  // namespace delzip
