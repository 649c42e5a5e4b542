#include "entry_names.h"

#include <algorithm>
#include <cstring>

namespace zipcore {

std::string NameText(std::string_view name, bool utf8_flag, CodePage page) {
  if (utf8_flag || IsUtf8(name)) return std::string(name);
  return Utf8FromCodePage(name, page);
}

std::string MatchKey(std::string_view name, bool utf8_flag, CodePage page) {
  std::string key;
  MatchKeyInto(name, utf8_flag, page, &key);
  return key;
}

void MatchKeyInto(std::string_view name, bool utf8_flag, CodePage page, std::string* key) {
  if (HasNonAscii(name)) {
    FoldCaseInto(NameText(name, utf8_flag, page), key);
    std::replace(key->begin(), key->end(), '\\', '/');
    return;
  }
  // Most names are ASCII, where folding is A to Z (a large package's every
  // name is keyed by every add).
  key->resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    (*key)[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == '\\' ? '/' : c;
  }
}

uint32_t AsciiKeyHash(std::string_view name) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t h = name.size() * 0x9E3779B97F4A7C15u;
  uint64_t seen = 0;
  // For bytes below 0x80 no sum below carries into the next byte.
  auto take = [&](uint64_t w) {
    seen |= w;
    const uint64_t upper = (w + kOnes * (0x80 - 'A')) & ~(w + kOnes * (0x80 - 'Z' - 1)) & kHigh;
    const uint64_t backslash = ~((w ^ kOnes * '\\') + kOnes * 0x7F) & kHigh;
    w += upper >> 2;
    w ^= (backslash >> 7) * ('\\' ^ '/');
    h = (h ^ w) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  };
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, name.data() + i, 8);
    take(w);
  }
  if (i < name.size()) {
    // The last bytes, as eight zero-filled ones: from the word that ends
    // the name where it has eight.
    const size_t rest = name.size() - i;
    uint64_t w = 0;
    if (name.size() >= 8) {
      std::memcpy(&w, name.data() + name.size() - 8, 8);
      w >>= 8 * (8 - rest);
    } else {
      for (size_t k = 0; k < rest; ++k) w |= uint64_t{static_cast<uint8_t>(name[i + k])} << (8 * k);
    }
    take(w);
  }
  if ((seen & kHigh) != 0) return kBeyondAscii;
  const auto folded = static_cast<uint32_t>(h);
  return folded != kBeyondAscii ? folded : 1;
}

}  // namespace zipcore
