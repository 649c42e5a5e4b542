// Raw deflate for the records of ours that hold a package's directory (the
// origin record): fast, since the rewrite that keeps an original whole pays
// the deflate and the give-back the inflate. libdeflate where the build has it (about twice as
// fast as zlib both ways), zlib otherwise (the Windows build); each reads
// what the other wrote, as both write plain deflate streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zipcore {

// The most bytes DeflateFastInto writes for `n` bytes.
size_t DeflateBound(size_t n);

// `in` deflated at a fast level into `out` (at least DeflateBound of
// in.size() bytes); returns how many bytes it wrote.
size_t DeflateFastInto(std::span<const uint8_t> in, std::span<uint8_t> out);

// Inflates `packed` into exactly out.size() bytes: true only when the
// stream ends there and every packed byte was taken (never writes past
// out).
bool InflateExactly(std::span<const uint8_t> packed, std::span<uint8_t> out);

// A whole stream deflated at a level (1 to 9) by libdeflate, where the
// build has it: at the same level its streams are smaller than zlib's and
// take about half the time. One per thread; made once, used for many.
class WholeDeflater {
 public:
  explicit WholeDeflater(int level);
  ~WholeDeflater();
  WholeDeflater(const WholeDeflater&) = delete;
  WholeDeflater& operator=(const WholeDeflater&) = delete;
  // False where the build has no libdeflate or its state cannot be had.
  bool ready() const { return state_ != nullptr; }
  // The most bytes Into writes for n bytes.
  size_t Bound(size_t n) const;
  // `in` deflated as one whole stream into out; 0 when out is too short.
  size_t Into(std::span<const uint8_t> in, std::span<uint8_t> out) const;

 private:
  void* state_ = nullptr;
};

}  // namespace zipcore
