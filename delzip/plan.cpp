#include "plan.h"

#include <algorithm>
#include <unordered_map>

#include "names.h"

namespace delzip {
using zipcore::ByteWriter;
using zipcore::CentralEntry;
using zipcore::Directory;
using zipcore::EntryRecord;

// An estimate, because the lengths come from the central record and the local header may carry an
// extra field of another length.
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

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Where the n-th separator of name ends (the length of its first n folder
// levels).
size_t FolderLength(std::string_view name, size_t levels) {
  size_t at = 0;
  for (size_t seen = 0; at < name.size() && seen < levels; ++at) {
    if (IsSeparator(name[at])) ++seen;
  }
  return at;
}

// The package's spelling of a folder: the first entry whose name holds it
// (under any spelling), and the length of its folder part there.
struct FolderSpelling {
  size_t entry = SIZE_MAX;
  size_t length = 0;
};

// The package's spellings of the folders the new files go into, by the key
// of the folder part (its MatchKey, through its `/`): every level of every
// new file's folder, looked up in the entries' names until each is found.
// An ASCII name is keyed only where a separator stands at a wanted ASCII
// folder's length; a name beyond ASCII is keyed whole.
std::unordered_map<std::string, FolderSpelling> PackageFolders(const Directory& dir, const Plan& plan,
                                                                const std::vector<FoundFile>& files) {
  std::unordered_map<std::string, FolderSpelling> folders;
  std::vector<size_t> ascii_lengths;
  for (size_t i = 0; i < files.size(); ++i) {
    if (plan.replaces[i] != SIZE_MAX) continue;
    const std::string key = zipcore::MatchKey(files[i].entry_name, false);
    for (size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
      std::string folder = key.substr(0, at + 1);
      if (!zipcore::HasNonAscii(folder)) ascii_lengths.push_back(folder.size());
      folders.try_emplace(std::move(folder));
    }
  }
  std::sort(ascii_lengths.begin(), ascii_lengths.end());
  ascii_lengths.erase(std::unique(ascii_lengths.begin(), ascii_lengths.end()), ascii_lengths.end());
  size_t unfound = folders.size();
  std::string key;
  auto take = [&](std::string_view folder_key, size_t entry, size_t length) {
    auto it = folders.find(std::string(folder_key));
    if (it == folders.end() || it->second.entry != SIZE_MAX) return;
    it->second = {entry, length};
    --unfound;
  };
  for (size_t i = 0; i < dir.entries.size() && unfound > 0; ++i) {
    const CentralEntry& e = dir.entries[i];
    const std::string_view name = dir.Name(e);
    if (e.key_hash != zipcore::kBeyondAscii) {
      for (size_t length : ascii_lengths) {
        if (length > name.size()) break;
        if (!IsSeparator(name[length - 1])) continue;
        zipcore::MatchKeyInto(name.substr(0, length), false, plan.style.page, &key);
        take(key, i, length);
      }
      continue;
    }
    zipcore::MatchKeyInto(name, (e.flags & zipcore::kFlagUtf8) != 0, plan.style.page, &key);
    size_t levels = 0;
    for (size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
      take(std::string_view(key).substr(0, at + 1), i, FolderLength(name, ++levels));
    }
  }
  return folders;
}

// A new entry's name (*name, *utf8 as NewEntryName gave them, for the file
// found as `found`) with its first folder levels spelled as the package
// spells them (`prefix`, `prefix_utf8` its entry's flag): the package's
// bytes, and the rest in the same encoding; where the package's code page
// lacks one of the rest's letters, the folder's text in UTF-8, flagged.
void TakeFolderSpelling(std::string_view prefix, bool prefix_utf8, zipcore::CodePage page, std::string_view found,
                        std::string* name, bool* utf8) {
  const size_t levels = static_cast<size_t>(std::count_if(prefix.begin(), prefix.end(), IsSeparator));
  const std::string rest = name->substr(FolderLength(*name, levels));
  if (!zipcore::HasNonAscii(prefix)) {
    *name = std::string(prefix) + rest;
    return;
  }
  const std::string rest_text = zipcore::NameText(found.substr(FolderLength(found, levels)), false);
  if (prefix_utf8 || zipcore::IsUtf8(prefix)) {
    *name = std::string(prefix) + rest_text;
    *utf8 = prefix_utf8;
    return;
  }
  std::string coded;
  if (zipcore::CodePageFromUtf8(rest_text, page, &coded)) {
    *name = std::string(prefix) + coded;
    *utf8 = false;
  } else {
    *name = zipcore::NameText(prefix, false, page) + rest_text;
    *utf8 = true;
  }
}

}  // namespace

void NameEntries(const Directory& dir, const Plan& plan, std::vector<FoundFile>* files, std::vector<bool>* utf8_flags) {
  utf8_flags->assign(files->size(), false);
  const bool foldered = std::any_of(files->begin(), files->end(), [](const FoundFile& f) {
    return f.entry_name.find('/') != std::string::npos;
  });
  const auto folders = foldered ? PackageFolders(dir, plan, *files) : std::unordered_map<std::string, FolderSpelling>{};
  std::string key;
  for (size_t i = 0; i < files->size(); ++i) {
    std::string& name = (*files)[i].entry_name;
    if (plan.replaces[i] != SIZE_MAX) {
      const CentralEntry& old = dir.entries[plan.replaces[i]];
      name = dir.Name(old);
      (*utf8_flags)[i] = (old.flags & zipcore::kFlagUtf8) != 0;
      continue;
    }
    const std::string found = name;
    bool utf8 = false;
    NewEntryName(plan.style, found, &name, &utf8);
    // The longest of its folders that the package holds.
    zipcore::MatchKeyInto(found, false, zipcore::CodePage::kCp1250, &key);
    for (size_t at = key.rfind('/'); at != std::string::npos; at = at > 0 ? key.rfind('/', at - 1) : std::string::npos) {
      auto it = folders.find(key.substr(0, at + 1));
      if (it == folders.end() || it->second.entry == SIZE_MAX) continue;
      const CentralEntry& holder = dir.entries[it->second.entry];
      TakeFolderSpelling(dir.Name(holder).substr(0, it->second.length), (holder.flags & zipcore::kFlagUtf8) != 0,
                         plan.style.page, found, &name, &utf8);
      break;
    }
    (*utf8_flags)[i] = utf8;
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

// `added` must run parallel to plan.slot_of_new, and kept_offsets, when given, to plan.kept. On
// false, the output holds a partial directory.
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
  // The pending run goes out first, since its records come before the new one.
  auto append_record = [&] {
    flush_run();
    out.insert(out.end(), record.begin(), record.end());
    record.clear();
  };
  size_t next_new = 0;
  std::vector<size_t> order(added.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so files sharing a slot keep their given order: slots {2, 1, 2} are written as files
  // 1, 0, 2.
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
  // Takes the files whose slot is kept.size(), which the loop does not reach.
  emit_new_before(SIZE_MAX);
  flush_run();

  // The run must be flushed by now, because out.size() is passed as the directory's length.
  zipcore::WriteEndRecord(w, zipcore::EndRecordAfter(dir, plan.kept.size() + added.size(), out.size(), cd_offset,
                                                     comment));
  append_record();
  return true;
}

}  // namespace delzip
