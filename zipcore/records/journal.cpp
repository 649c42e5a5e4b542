// The journal's form: its head and its frames as bytes, their check sums,
// the hash a frame holds of its add's bytes, and the scan for the mark
// that proves a journal ours (P2).
#include "journal.h"

// XXH3 from its header alone: nothing to link or load.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <span>
#include <vector>

#include "file_failure.h"
#include "journal_internal.h"
#include "zip_format.h"

namespace zipcore {
namespace {

uint64_t Check(const Form&, const uint8_t* data, size_t n) { return XXH3_64bits(data, n); }

void PutFrame(std::vector<uint8_t>& out, size_t from) {
  // The length field (written as 0 at `from`) and the check sum over both.
  const uint32_t length = static_cast<uint32_t>(out.size() - from - 4);
  for (int i = 0; i < 4; ++i) out[from + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
  ByteWriter w(&out);
  PutCheck(w, kWritten, Check(kWritten, out.data() + from, out.size() - from));
}

void U64s(ByteWriter& w, const std::vector<uint64_t>& v) {
  w.U64(v.size());
  for (uint64_t x : v) w.U64(x);
}

bool ReadU64s(ByteReader& in, std::vector<uint64_t>* v) {
  const uint64_t n = in.U64();
  if (n > in.remaining() / 8) return false;
  v->resize(static_cast<size_t>(n));
  for (uint64_t& x : *v) x = in.U64();
  return true;
}

void Blob(ByteWriter& w, const std::vector<uint8_t>& b) {
  w.U64(b.size());
  w.Bytes(b.data(), b.size());
}

bool ReadBlob(ByteReader& in, std::vector<uint8_t>* b) {
  const uint64_t n = in.U64();
  if (n > in.remaining()) return false;
  std::string_view bytes = in.Bytes(static_cast<size_t>(n));
  b->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

void PutCheck(ByteWriter& w, const Form&, uint64_t check) { w.U64(check); }

// Whether bytes [0, n) are followed by their check sum.
bool Checked(const Form& form, const uint8_t* bytes, size_t n) {
  ByteReader r(bytes + n, form.check);
  return Check(form, bytes, n) == r.U64();
}

// A frame of the form written, holding data_hash for the add's bytes.
std::vector<uint8_t> EncodeFrame(const LineRecord& line, uint64_t data_hash) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.U32(0);
  w.U64(line.data_end);
  w.U64(data_hash);
  U64s(w, line.removed);
  U64s(w, line.slots);
  w.U64(line.records.size());
  for (const std::vector<uint8_t>& r : line.records) Blob(w, r);
  U64s(w, line.marks);
  w.U64(line.front);
  w.U64(line.moved);
  w.U64(line.head_at);
  Blob(w, line.head_bytes);
  Blob(w, line.head_old);
  PutFrame(out, 0);
  return out;
}

// The hash a frame holds of the bytes its add wrote, from `from` (the
// session's data end before it) to line.data_end: XXH3-64, with the first
// four bytes of each local header the add wrote taken as a live one's
// signature, since the close may mark it dead (the only bytes of the
// session's data that anything writes over). *whole false when those bytes
// are not there (the package is shorter, a header's signature is neither
// live nor marked): a power cut lost them.
bool LineDataHash(File& pkg, uint64_t from, const LineRecord& line, bool zip64, uint64_t* hash, bool* whole,
                  int* err) {
  static constexpr uint8_t kLive[4] = {'P', 'K', 3, 4};
  *whole = false;
  auto lost = [&] { return pkg.error() == 0 || Failed(pkg, err); };  // a short read: not there
  if (line.data_end < from) return true;
  std::vector<uint64_t> headers;
  for (const std::vector<uint8_t>& rec : line.records) {
    CentralEntry e;
    if (!DecodeCentralRecord(rec.data(), rec.size(), zip64, &e)) return true;
    if (e.local_offset >= from && e.local_offset < line.data_end) headers.push_back(e.local_offset);
  }
  std::sort(headers.begin(), headers.end());
  for (uint64_t at : headers) {
    uint8_t sig[4];
    if (line.data_end - at < sizeof sig) return true;
    if (!pkg.ReadAt(at, sig, sizeof sig)) return lost();
    if (!LocalHeaderAt(sig, true)) return true;
  }
  XXH3_state_t sum;
  XXH3_64bits_reset(&sum);
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(line.data_end - from, uint64_t{1} << 20)));
  size_t next = 0;  // the first header that may reach into the piece
  for (uint64_t at = from; at < line.data_end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), line.data_end - at));
    if (!pkg.ReadAt(at, buf.data(), n)) return lost();
    for (size_t h = next; h < headers.size() && headers[h] < at + n; ++h) {
      for (uint64_t k = 0; k < sizeof kLive; ++k) {
        if (headers[h] + k >= at && headers[h] + k < at + n) buf[static_cast<size_t>(headers[h] + k - at)] = kLive[k];
      }
    }
    while (next < headers.size() && headers[next] + sizeof kLive <= at + n) ++next;
    XXH3_64bits_update(&sum, buf.data(), n);
    at += n;
  }
  *hash = XXH3_64bits_digest(&sum);
  *whole = true;
  return true;
}

// The journal head's fixed part.
std::vector<uint8_t> HeadFixed(const JournalHead& h, uint64_t image_length) {
  std::vector<uint8_t> out;
  ByteWriter w(&out);
  w.Bytes(std::string_view(kWritten.magic, kMagicSize));
  w.Bytes(h.token.data(), h.token.size());
  w.U64(h.orig_size);
  w.U64(h.orig_cd);
  w.U64(h.data_start);
  w.U64(h.image_at);
  w.U64(image_length);
  w.U64(h.omitted);
  w.U64(h.dead_end);
  w.U64(h.package.volume);
  w.U64(h.package.index);
  return out;
}

// The fixed head at b (kHeadFixed bytes); *form: the journal's form, as its
// magic tells.
bool DecodeFixedHead(const uint8_t* b, JournalHead* h, uint64_t* image_length, const Form** form) {
  ByteReader in(b, kHeadFixed);
  *form = nullptr;
  if (in.Bytes(kMagicSize) != std::string_view(kWritten.magic, kMagicSize)) return false;
  *form = &kWritten;
  std::string_view token = in.Bytes(kAddTokenSize);
  std::copy(token.begin(), token.end(), h->token.begin());
  h->orig_size = in.U64();
  h->orig_cd = in.U64();
  h->data_start = in.U64();
  h->image_at = in.U64();
  *image_length = in.U64();
  h->omitted = in.U64();
  h->dead_end = in.U64();
  h->package.volume = in.U64();
  h->package.index = in.U64();
  if (!in.ok() || h->orig_cd > h->orig_size) return false;
  // A first session: its data past the token record, no image, the old
  // directory in place up to where its dead structures end.
  if (FirstSession(*h)) {
    return h->image_at == h->orig_size && *image_length == 0 && h->omitted == 0 && h->dead_end >= h->orig_cd &&
           h->dead_end <= h->orig_size;
  }
  // Bytes are omitted only after a keep record the image holds.
  return h->image_at <= h->data_start && h->data_start <= h->orig_cd && *image_length == h->orig_size - h->image_at &&
         h->omitted <= h->orig_size - h->orig_cd && (h->omitted == 0 || h->data_start < h->orig_cd) &&
         h->dead_end == 0;
}

// A frame of the journal's form: its length field, its body, its check sum
// over both.
bool DecodeFrame(const Form& form, const uint8_t* bytes, size_t size, LineRecord* line) {
  const size_t extra = kFrameLength + form.check;
  if (size < extra || size - extra > kMaxFrame) return false;
  ByteReader len(bytes, kFrameLength);
  if (len.U32() != size - extra || !Checked(form, bytes, size - form.check)) return false;
  ByteReader in(bytes + kFrameLength, size - extra);
  line->data_end = in.U64();
  line->data_hash = in.U64();
  if (!ReadU64s(in, &line->removed) || !ReadU64s(in, &line->slots)) return false;
  const uint64_t n = in.U64();
  if (n != line->slots.size() || n > in.remaining() / 8) return false;
  line->records.resize(static_cast<size_t>(n));
  for (std::vector<uint8_t>& r : line->records) {
    if (!ReadBlob(in, &r)) return false;
  }
  if (!ReadU64s(in, &line->marks)) return false;
  line->front = in.U64();
  line->moved = in.U64();
  line->head_at = in.U64();
  if (!ReadBlob(in, &line->head_bytes) || !ReadBlob(in, &line->head_old)) return false;
  return in.ok() && in.remaining() == 0 && line->head_bytes.size() <= kMaxHead &&
         line->head_old.size() == line->head_bytes.size() &&
         std::is_sorted(line->removed.begin(), line->removed.end());
}

bool AddMarkScanner::Feed(const uint8_t* data, size_t size) {
  constexpr size_t m = kAddMarkMagic.size();
  // Across the seam: the bytes kept from earlier pieces, then up to m - 1
  // new ones. A magic wholly inside the new piece is found in it.
  std::array<uint8_t, 2 * (m - 1)> seam{};
  std::copy_n(tail_.begin(), carry_, seam.begin());
  const size_t head = std::min(size, m - 1);
  std::copy_n(data, head, seam.begin() + static_cast<std::ptrdiff_t>(carry_));
  const auto seam_end = seam.begin() + static_cast<std::ptrdiff_t>(carry_ + head);
  if (std::search(seam.begin(), seam_end, kAddMarkMagic.begin(), kAddMarkMagic.end()) != seam_end) return false;
  if (std::search(data, data + size, kAddMarkMagic.begin(), kAddMarkMagic.end()) != data + size) return false;
  // Keep the last m - 1 bytes seen: when the piece is shorter, the seam
  // holds all of it at its end.
  const size_t keep = std::min(m - 1, carry_ + size);
  if (size >= keep) {
    std::copy_n(data + size - keep, keep, tail_.begin());
  } else {
    std::copy(seam_end - static_cast<std::ptrdiff_t>(keep), seam_end, tail_.begin());
  }
  carry_ = keep;
  return true;
}

std::vector<uint8_t> Encode(const LineRecord& line) { return EncodeFrame(line, line.data_hash); }

bool Decode(const uint8_t* bytes, size_t size, LineRecord* line) { return DecodeFrame(kWritten, bytes, size, line); }

std::vector<uint8_t> Encode(const JournalHead& head) {
  std::vector<uint8_t> out = HeadFixed(head, head.image.size() + head.omitted);
  ByteWriter w(&out);
  w.Bytes(head.image.data(), head.image.size());
  PutCheck(w, kWritten, Check(kWritten, out.data(), out.size()));
  return out;
}

bool Decode(const std::vector<uint8_t>& bytes, JournalHead* head) {
  uint64_t image_length = 0;
  const Form* form = nullptr;
  if (bytes.size() < kHeadFixed || !DecodeFixedHead(bytes.data(), head, &image_length, &form)) return false;
  const size_t fixed = form->head_fixed;
  const uint64_t stored = image_length - head->omitted;
  if (stored > bytes.size() - fixed || bytes.size() - fixed - stored != form->check ||
      !Checked(*form, bytes.data(), bytes.size() - form->check)) {
    return false;
  }
  head->image.assign(bytes.begin() + static_cast<std::ptrdiff_t>(fixed),
                     bytes.end() - static_cast<std::ptrdiff_t>(form->check));
  return true;
}

}  // namespace zipcore
