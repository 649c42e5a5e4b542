/*
 * Builds the extra field and dead header that carry a token, and checks a package for them.
 * AddMarkExtra alone lays out the field, so what TokenRecord writes and HoldsTokenAt searches for
 * stay alike. Both checks answer through an out parameter; their return value tells only whether
 * reading worked.
 */
#include "token.h"

#include <algorithm>
#include <string>

#include "file_failure.h"
#include "os.h"
#include "zip_format.h"

namespace zipcore {

std::string UndoPathFor(const std::string& package) { return package + ".dzundo"; }
std::string TempPathFor(const std::string& package) { return package + ".dztmp"; }

bool NewAddToken(AddToken* token) { return RandomBytes(token->data(), token->size()); }

std::string AddMarkExtra(const AddToken& token) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.U16(kExtraAddMark);
  // The length leaves out the four bytes of id and length: 8 of magic and 16 of token make 24, in
  // a field of 28.
  w.U16(static_cast<uint16_t>(kAddMarkMagic.size() + token.size()));
  w.Bytes(kAddMarkMagic.data(), kAddMarkMagic.size());
  w.Bytes(token.data(), token.size());
  return std::string(b.begin(), b.end());
}

// The token record of P1: a dead local header with no name whose extra
// field carries the token.
std::vector<uint8_t> TokenRecord(const AddToken& token) {
  EntryRecord e;
  e.version_needed = 10;
  e.local_extra = AddMarkExtra(token);
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  WriteDeadLocalHeader(w, e);
  return out;
}

// P1: whether the package holds the token in a local header (live or dead)
// at `at`.
bool HoldsTokenAt(File& pkg, uint64_t at, const AddToken& token, bool* holds, int* err) {
  *holds = false;
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  // Testing `at > size` first keeps the unsigned subtraction from wrapping. Too little room for a
  // header is an answer, not an error.
  if (at > size || size - at < kLocalFixed) return true;
  uint8_t fixed[kLocalFixed];
  if (!pkg.ReadAt(at, fixed, sizeof fixed)) return Failed(pkg, err);
  if (!LocalHeaderAt(fixed, true)) return true;
  const LocalHeader h = ReadLocalHeader(fixed);
  const uint64_t extra_at = at + h.extra_at();
  if (extra_at + h.extra_length > size) return true;
  std::string extra(h.extra_length, '\0');
  if (!pkg.ReadAt(extra_at, extra.data(), extra.size())) return Failed(pkg, err);
  *holds = extra.find(AddMarkExtra(token)) != std::string::npos;
  return true;
}

bool UnlandedTokenRecordAt(File& pkg, uint64_t at, const AddToken& token, bool* unlanded, int* err, bool followed) {
  *unlanded = false;
  uint64_t size = 0;
  if (!pkg.Size(&size)) return Failed(pkg, err);
  const std::vector<uint8_t> record = TokenRecord(token);
  // Unless followed, at least one byte and at most a whole record must lie past `at`.
  if (size < at || (!followed && (size == at || size - at > record.size()))) return true;
  std::vector<uint8_t> tail(static_cast<size_t>(std::min<uint64_t>(size - at, record.size())));
  if (!pkg.ReadAt(at, tail.data(), tail.size())) return Failed(pkg, err);
  for (size_t i = 0; i < tail.size(); ++i) {
    // Each byte is judged alone, so zeros and record bytes may mix in any pattern.
    if (tail[i] != 0 && tail[i] != record[i]) return true;
  }
  *unlanded = true;
  return true;
}

}  // namespace zipcore
