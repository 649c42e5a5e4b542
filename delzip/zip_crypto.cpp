// The cipher as the zip format's application note defines it: three 32-bit
// keys stirred by each plain byte through CRC-32 and a linear congruence.
#include "zip_crypto.h"

#include <atomic>
#include <chrono>

#include "os.h"

namespace delzip {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t CrcStep(uint32_t crc, uint8_t b) { return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

// Random bytes from the system. Should it have none (no kernel source at
// all), the bytes come from the clock and a counter: the header then is
// predictable, which weakens this old cipher's header only, and the add
// still succeeds. The standard library's random_device is not used: it may
// throw, and no exception may leave the library.
void RandomBytes(uint8_t* buf, size_t n) {
  if (zipcore::RandomBytes(buf, n)) return;
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < n; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    buf[i] = static_cast<uint8_t>(x);
  }
}

}  // namespace

ZipCrypto::ZipCrypto(std::string_view password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) Update(static_cast<uint8_t>(c));
}

void ZipCrypto::Update(uint8_t plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t ZipCrypto::Mask() const {
  uint32_t t = (keys_[2] & 0xFFFF) | 2;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

std::array<uint8_t, 12> ZipCrypto::Header(uint8_t check_byte) {
  std::array<uint8_t, 12> header{};
  RandomBytes(header.data(), 11);
  header[11] = check_byte;
  Encrypt(header.data(), header.size());
  return header;
}

void ZipCrypto::Encrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ Mask());
    Update(plain);
  }
}

}  // namespace delzip
