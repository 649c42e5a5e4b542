#include "plan.h"

#include <algorithm>
#include <unordered_map>

#include "names.h"

namespace delzip {
using zipcore::ByteWriter;
using zipcore::CentralEntry;
using zipcore::Directory;
using zipcore::EntryRecord;

uint64_t LocalSpanEstimate(const CentralEntry& e) {
  return zipcore::kLocalFixed + e.name_length + e.extra_length + e.compressed_size +
         ((e.flags & zipcore::kFlagDescriptor) ? zipcore::kDescriptorLen : 0);
}

NameStyle StyleOf(const Directory& dir) {
  NameStyle style;
  zipcore::CodePageOfNames pages;
  for (const CentralEntry& e : dir.entries) {
    if ((e.flags & zipcore::kFlagUtf8) != 0) {
      style.utf8_flagged = true;
    } else if (e.key_hash == zipcore::kBeyondAscii && !zipcore::IsUtf8(dir.Name(e))) {
      style.code_page = true;
      pages.Add(dir.Name(e));
    }
  }
  style.page = pages.Result();
  return style;
}

void NewEntryName(const NameStyle& style, std::string_view found, std::string* name, bool* utf8_flag) {
  const std::string as_found(found);  // found may view *name
  *utf8_flag = zipcore::HasNonAscii(as_found) && zipcore::IsUtf8(as_found);
  *name = as_found;
  if (!zipcore::HasNonAscii(as_found) || (!style.utf8_flagged && !style.code_page)) return;
  const std::string text = zipcore::NameText(as_found, false);
  std::string code_page;
  if (!style.utf8_flagged && zipcore::CodePageFromUtf8(text, style.page, &code_page)) {
    *name = std::move(code_page);
    *utf8_flag = false;
  } else {
    *name = text;
    *utf8_flag = true;
  }
}

void NameEntries(const Directory& dir, const Plan& plan, std::vector<FoundFile>* files, std::vector<bool>* utf8_flags) {
  utf8_flags->assign(files->size(), false);
  for (size_t i = 0; i < files->size(); ++i) {
    std::string& name = (*files)[i].entry_name;
    if (plan.replaces[i] == SIZE_MAX) {
      bool utf8 = false;
      NewEntryName(plan.style, name, &name, &utf8);
      (*utf8_flags)[i] = utf8;
    } else {
      const CentralEntry& old = dir.entries[plan.replaces[i]];
      name = dir.Name(old);
      (*utf8_flags)[i] = (old.flags & zipcore::kFlagUtf8) != 0;
    }
  }
}

Plan MakePlan(const Directory& dir, const std::vector<FoundFile>& files, const std::vector<bool>* stored_flags) {
  Plan plan;
  if (std::any_of(files.begin(), files.end(), [](const FoundFile& f) { return zipcore::HasNonAscii(f.entry_name); })) {
    plan.style = StyleOf(dir);
  }
  std::unordered_map<std::string, size_t> new_by_name;
  // An ASCII name's key is ASCII: only a new key that is can match it, and
  // only a name whose key hashes as one does is keyed. A name beyond ASCII
  // is keyed whole (its key may be ASCII: a letter that folds to one).
  std::vector<uint32_t> ascii_hashes;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string key = stored_flags != nullptr
                          ? zipcore::MatchKey(files[i].entry_name, (*stored_flags)[i], plan.style.page)
                          : zipcore::MatchKey(files[i].entry_name, false);
    if (uint32_t h = zipcore::AsciiKeyHash(key); h != zipcore::kBeyondAscii) ascii_hashes.push_back(h);
    new_by_name.emplace(std::move(key), i);
  }
  std::sort(ascii_hashes.begin(), ascii_hashes.end());
  plan.kept.reserve(dir.entries.size());
  plan.slot_of_new.assign(files.size(), SIZE_MAX);
  plan.replaces.assign(files.size(), SIZE_MAX);
  plan.replaced_count.assign(files.size(), 0);
  std::string key;
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    const CentralEntry& e = dir.entries[i];
    auto it = new_by_name.end();
    const std::string_view name = dir.Name(e);
    if (e.key_hash == zipcore::kBeyondAscii ||
        std::binary_search(ascii_hashes.begin(), ascii_hashes.end(), e.key_hash)) {
      zipcore::MatchKeyInto(name, (e.flags & zipcore::kFlagUtf8) != 0, plan.style.page, &key);
      it = new_by_name.find(key);
    }
    if (it == new_by_name.end()) {
      plan.kept.push_back(i);
      plan.kept_bytes += LocalSpanEstimate(e);
      plan.kept_record_bytes += e.raw_length;
      continue;
    }
    plan.dropped.push_back(i);
    ++plan.replaced_count[it->second];
    if (plan.slot_of_new[it->second] == SIZE_MAX) {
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
                    zipcore::ByteBuffer* out_bytes) {
  zipcore::ByteBuffer& out = *out_bytes;
  out.clear();
  size_t cd_bytes = 0;
  for (size_t k : plan.kept) cd_bytes += dir.entries[k].raw_length;
  out.reserve(cd_bytes + added.size() * 128 + zipcore::kZip64EndFixed + zipcore::kZip64LocatorLen +
              zipcore::kEndFixed + comment.size());
  // Kept records that lie one after the other in the old directory are
  // copied as one run; a new record is written beside, then appended.
  const uint8_t* raw = dir.raw.data();
  size_t run_from = 0, run_length = 0;
  auto flush_run = [&] {
    out.insert(out.end(), raw + run_from, raw + run_from + run_length);
    run_length = 0;
  };
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  auto append_record = [&] {
    flush_run();
    out.insert(out.end(), record.begin(), record.end());
    record.clear();
  };
  size_t next_new = 0;
  std::vector<size_t> order(added.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan.slot_of_new[a] < plan.slot_of_new[b]; });
  auto emit_new_before = [&](size_t slot) {
    while (next_new < order.size() && plan.slot_of_new[order[next_new]] <= slot) {
      zipcore::WriteCentralRecord(w, added[order[next_new++]]);
      append_record();
    }
  };
  for (size_t k = 0; k < plan.kept.size(); ++k) {
    emit_new_before(k);
    const CentralEntry& e = dir.entries[plan.kept[k]];
    if (kept_offsets != nullptr && (*kept_offsets)[k] != e.local_offset) {
      flush_run();
      size_t at = out.size();
      out.insert(out.end(), raw + e.raw_offset, raw + e.raw_offset + e.raw_length);
      if (!zipcore::SetCentralOffset(out.data() + at, e.raw_length, (*kept_offsets)[k])) return false;
    } else if (run_length > 0 && run_from + run_length == e.raw_offset) {
      run_length += e.raw_length;
    } else {
      flush_run();
      run_from = e.raw_offset;
      run_length = e.raw_length;
    }
  }
  emit_new_before(SIZE_MAX);
  flush_run();

  zipcore::WriteEndRecord(w, zipcore::EndRecordAfter(dir, plan.kept.size() + added.size(), out.size(), cd_offset,
                                                     comment));
  append_record();
  return true;
}

}  // namespace delzip
