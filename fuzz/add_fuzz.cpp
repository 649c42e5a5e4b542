// Any bytes as a package that gets one small file added through the
// library's add. The add must either refuse and leave every byte of the
// package as it was, or produce a package that our own reader reads with the
// new entry once, every entry's data before the directory, the old entries'
// directory records unchanged (their local offsets aside, which a rewrite
// moves), and no side file left beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "add.h"
#include "directory.h"
#include "file.h"
#include "names.h"

namespace {

constexpr size_t kOffsetField = 42;  // local header offset in a central record

// One scratch folder per fuzzing process, on a memory file system when there
// is one (every add flushes).
const std::string& Scratch() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& dir = *new std::string([] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/tarnwick-add-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::string src = tmpl + "/src";
    ::mkdir(src.c_str(), 0755);
    std::ofstream(src + "/new.txt") << "A small translated file, added by the fuzzer.\n";
    std::atexit([] {
      std::string d = Scratch();
      std::remove((d + "/src/new.txt").c_str());
      ::rmdir((d + "/src").c_str());
      ::rmdir(d.c_str());
    });
    return tmpl;
  }());
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Central records by name, with the local header offset zeroed.
std::map<std::string, std::string> Records(const zipcore::Directory& dir) {
  std::map<std::string, std::string> out;
  for (const zipcore::CentralEntry& e : dir.entries) {
    std::string raw(reinterpret_cast<const char*>(dir.raw.data()) + e.raw_offset, e.raw_length);
    raw.replace(kOffsetField, 4, 4, '\0');
    out.emplace(std::string(dir.Name(e)), raw);
  }
  return out;
}

bool ReadDir(const std::string& path, zipcore::Directory* dir) {
  zipcore::File f;
  return f.Open(path, zipcore::File::Mode::kRead) && zipcore::ReadDirectory(f, dir) == zipcore::ReadError::kNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pkg = Scratch() + "/p.zip";
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(pkg, std::ios::binary | std::ios::trunc) << input;
  zipcore::Directory before;
  bool readable = ReadDir(pkg, &before);

  DZAddRequest r{};
  r.struct_size = sizeof r;
  r.archive = pkg.c_str();
  std::string root = Scratch() + "/src";
  r.root_dir = root.c_str();
  r.spec = "new.txt";
  r.options = DZ_ADD_DIRNAMES | DZ_ADD_RECURSE;
  r.level = 6;
  r.store_suffixes = ".jpg:.zip";
  int rc = delzip::AddFiles(r);

  if (::access((pkg + ".dzundo").c_str(), F_OK) == 0 || ::access((pkg + ".dztmp").c_str(), F_OK) == 0) std::abort();
  std::string after_bytes = ReadAll(pkg);
  if (rc <= 0) {
    if (after_bytes != input) std::abort();  // a refused add changed the package
  } else {
    if (rc != 1 || !readable) std::abort();  // only a readable package can be added to
    zipcore::Directory after;
    if (!ReadDir(pkg, &after) || after.structure_mismatch() || after.trailing_garbage()) std::abort();
    std::map<std::string, std::string> old_records = Records(before);
    std::map<std::string, std::string> new_records = Records(after);
    // The new file replaced every entry of its name (the same MatchKey:
    // without regard to case and separators; only an ASCII name has the key
    // of an ASCII name, whatever its UTF-8 flag), taking the first one's
    // spelling.
    auto is_new = [](std::string_view name) { return zipcore::MatchKey(name, false) == "new.txt"; };
    size_t added = 0;
    for (const zipcore::CentralEntry& e : after.entries) added += is_new(after.Name(e)) ? 1 : 0;
    if (added != 1) std::abort();
    // Every entry's data lies before the directory. (A name length that the
    // local and central records disagree on is carried over as it was: the
    // shorter one is taken.)
    for (const zipcore::CentralEntry& e : after.entries) {
      uint64_t at = e.local_offset;
      if (at + zipcore::kLocalFixed > after.cd_start) std::abort();
      auto local_name = static_cast<uint8_t>(after_bytes[at + 26]) | static_cast<uint8_t>(after_bytes[at + 27]) << 8;
      uint64_t name = std::min<uint64_t>(local_name, e.name_length);
      if (at + zipcore::kLocalFixed + name + e.compressed_size > after.cd_start) std::abort();
    }
    for (const auto& [name, record] : new_records) {
      if (is_new(name)) continue;
      auto it = old_records.find(name);
      if (it == old_records.end() || it->second != record) std::abort();  // an old entry changed
    }
  }
  std::remove(pkg.c_str());
  return 0;
}
