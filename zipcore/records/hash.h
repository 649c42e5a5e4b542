// Fast non-cryptographic hashes (XXH3) for the engine's own records: check
// sums that tell a whole record from a torn or altered one, and the identity
// of a package's original bytes. Never a secret's protection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zipcore {

uint64_t Hash64(std::span<const uint8_t> bytes);
using Hash128Value = std::array<uint8_t, 16>;

// Hashes bytes fed piece by piece, to 64 or to 128 bits: the same value
// as hashing them at once.
class Hasher {
 public:
  explicit Hasher(bool wide = false);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Feed(std::span<const uint8_t> bytes);
  uint64_t Value64() const;       // narrow: Hash64 of the bytes fed
  Hash128Value Value128() const;  // wide

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zipcore
