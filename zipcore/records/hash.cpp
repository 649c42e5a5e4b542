/*
 * Hashes bytes with XXH3, at once or piece by piece; the width chosen at construction picks the
 * reset and update calls on one shared state.
 */
#include "hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace zipcore {

uint64_t Hash64(std::span<const uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

struct Hasher::State {
  bool wide = false;
  XXH3_state_t s;
};

Hasher::Hasher(bool wide) : state_(std::make_unique<State>()) {
  state_->wide = wide;
  if (wide) {
    XXH3_128bits_reset(&state_->s);
  } else {
    XXH3_64bits_reset(&state_->s);
  }
}

// Defaulted here because unique_ptr can delete State only where it is complete.
Hasher::~Hasher() = default;

void Hasher::Feed(std::span<const uint8_t> bytes) {
  if (state_->wide) {
    XXH3_128bits_update(&state_->s, bytes.data(), bytes.size());
  } else {
    XXH3_64bits_update(&state_->s, bytes.data(), bytes.size());
  }
}

// The digest leaves the state unchanged, so feeding may continue afterwards.
uint64_t Hasher::Value64() const { return XXH3_64bits_digest(&state_->s); }

Hash128Value Hasher::Value128() const {
  // Canonical form is big-endian, so the bytes match across hosts.
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(&state_->s));
  Hash128Value out;
  static_assert(sizeof c.digest == sizeof out);
  for (size_t i = 0; i < out.size(); ++i) out[i] = c.digest[i];
  return out;
}

}  // namespace zipcore
