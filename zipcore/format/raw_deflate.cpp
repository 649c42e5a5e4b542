/*
 * Packs and unpacks raw deflate streams, with no zlib or gzip wrapper, a whole buffer per call:
 * through libdeflate where TARNWICK_LIBDEFLATE is defined, through zlib otherwise. The packing
 * calls return the bytes written, and 0 when the stream does not fit the output, so the output is
 * sized by the matching bound first. The free functions set up and release their codec state on
 * each call, while WholeDeflater keeps one libdeflate compressor for its lifetime.
 */
#include "raw_deflate.h"

#include <new>

#ifdef TARNWICK_LIBDEFLATE
#include <libdeflate.h>

#include <memory>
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

// With no compressor given, the bound holds for one of any level.
size_t DeflateBound(size_t n) { return libdeflate_deflate_compress_bound(nullptr, n); }

size_t DeflateFastInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(1));
  if (!c) throw std::bad_alloc();
  return libdeflate_deflate_compress(c.get(), in.data(), in.size(), out.data(), out.size());
}

bool InflateExactly(std::span<const uint8_t> packed, std::span<uint8_t> out) {
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  size_t taken = 0;
  size_t produced = 0;
  // The _ex call accepts a stream that ends early on either side and reports both counts, so the
  // comparisons below are what make the match exact.
  return libdeflate_deflate_decompress_ex(d.get(), packed.data(), packed.size(), out.data(), out.size(), &taken,
                                          &produced) == LIBDEFLATE_SUCCESS &&
         taken == packed.size() && produced == out.size();
}

WholeDeflater::WholeDeflater(int level) : state_(libdeflate_alloc_compressor(level)) {}

WholeDeflater::~WholeDeflater() { libdeflate_free_compressor(static_cast<libdeflate_compressor*>(state_)); }

size_t WholeDeflater::Bound(size_t n) const {
  return libdeflate_deflate_compress_bound(static_cast<libdeflate_compressor*>(state_), n);
}

size_t WholeDeflater::Into(std::span<const uint8_t> in, std::span<uint8_t> out) const {
  return libdeflate_deflate_compress(static_cast<libdeflate_compressor*>(state_), in.data(), in.size(), out.data(),
                                     out.size());
}

#else

// With zlib no state is kept, and both calls answer 0, which as a length means no stream was made.
WholeDeflater::WholeDeflater(int) {}
WholeDeflater::~WholeDeflater() = default;
size_t WholeDeflater::Bound(size_t) const { return 0; }
size_t WholeDeflater::Into(std::span<const uint8_t>, std::span<uint8_t>) const { return 0; }

// zlib's bound is for its own wrapper, which is larger than a raw stream.
size_t DeflateBound(size_t n) { return compressBound(static_cast<uLong>(n)); }

size_t DeflateFastInto(std::span<const uint8_t> in, std::span<uint8_t> out) {
  z_stream z{};
  // Negative window bits ask for a raw stream, here with a 32 KiB window (2^15).
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  uint8_t none = 0;  // (zlib takes no null buffer, even for no bytes)
  z.next_in = in.empty() ? &none : const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // One call must finish the stream; any other result means that the output filled up first.
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  const size_t written = z.total_out;
  deflateEnd(&z);
  return done ? written : 0;
}

bool InflateExactly(std::span<const uint8_t> packed, std::span<uint8_t> out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint8_t none = 0;
  z.next_in = packed.empty() ? &none : const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.empty() ? &none : out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // If 10 packed bytes hold a stream of 8, avail_in stays 2 and the answer is false.
  const bool whole = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

#endif

}  // namespace zipcore
