// Raw deflate for the records of ours that hold a package's directory (the
// origin record): fast, since the first install pays the deflate and the
// give-back the inflate. libdeflate where the build has it (about twice as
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

}  // namespace zipcore
