/*
 * Packs parts into one raw deflate stream at level 1 and unpacks such a stream, with libdeflate
 * when TARNWICK_LIBDEFLATE is defined and zlib otherwise. Both branches define the same two
 * functions. The parts are packed as if they were one run of bytes, and their borders are not
 * recorded. Unpacking needs the exact unpacked size beforehand, as the length of the output span.
 */
#include "raw_deflate.h"

#ifdef TARNWICK_LIBDEFLATE
#include <libdeflate.h>

#include <memory>

#include "byte_buffer.h"
#else
#include <zlib.h>
#endif

namespace zipcore {

#ifdef TARNWICK_LIBDEFLATE

namespace {
struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
}  // namespace

std::vector<uint8_t> DeflateFast(std::span<const std::span<const uint8_t>> parts) {
  // libdeflate takes its input whole: parts are joined unless only one
  // holds bytes.
  ByteBuffer joined;
  std::span<const uint8_t> in;
  size_t total = 0;
  size_t filled = 0;
  for (std::span<const uint8_t> p : parts) {
    total += p.size();
    if (!p.empty()) {
      ++filled;
      in = p;
    }
  }
  // Sizes 0, 5, 0 leave filled at 1 and `in` on the caller's five bytes, with no copy; sizes 3, 0,
  // 4 are joined into 7.
  if (filled > 1) {
    joined.resize(total);
    size_t at = 0;
    for (std::span<const uint8_t> p : parts) {
      std::copy(p.begin(), p.end(), joined.begin() + static_cast<std::ptrdiff_t>(at));
      at += p.size();
    }
    in = joined;
  }
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(1));
  if (!c) throw std::bad_alloc();
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c.get(), in.size()));
  out.resize(libdeflate_deflate_compress(c.get(), in.data(), in.size(), out.data(), out.size()));
  return out;
}

bool InflateExactly(std::span<const uint8_t> packed, std::span<uint8_t> out) {
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  // Asking for both counts makes libdeflate accept a short result or leftover input as success, so
  // the comparisons below must reject them.
  size_t taken = 0;
  size_t produced = 0;
  return libdeflate_deflate_decompress_ex(d.get(), packed.data(), packed.size(), out.data(), out.size(), &taken,
                                          &produced) == LIBDEFLATE_SUCCESS &&
         taken == packed.size() && produced == out.size();
}

#else

std::vector<uint8_t> DeflateFast(std::span<const std::span<const uint8_t>> parts) {
  size_t total = 0;
  for (std::span<const uint8_t> p : parts) total += p.size();
  z_stream z{};
  // Negative window bits select raw deflate, without zlib header or check sum; InflateExactly must
  // use the same form.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(total)) + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    z.next_in = const_cast<Bytef*>(parts[i].data());
    z.avail_in = static_cast<uInt>(parts[i].size());
    // Only the last part finishes the stream; earlier ones may stay buffered in z, so matches can
    // reach across parts.
    deflate(&z, i + 1 == parts.size() ? Z_FINISH : Z_NO_FLUSH);
  }
  // With no parts the loop never runs, yet a valid empty stream still has to be written.
  if (parts.empty()) deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool InflateExactly(std::span<const uint8_t> packed, std::span<uint8_t> out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint8_t none = 0;  // (zlib takes no null buffer, even for no bytes)
  z.next_in = packed.empty() ? &none : const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.empty() ? &none : out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // For a 10-byte output, a stream of 8 bytes leaves avail_out at 2, and one of 12 never reaches
  // Z_STREAM_END; both give false.
  const bool whole = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

#endif

}  // namespace zipcore
