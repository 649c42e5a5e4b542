// Traditional PKWARE encryption (the zip format's original stream cipher),
// which every unzip reads with the password. It is weak by today's measure;
// the format offers nothing stronger that all readers know.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace delzip {

class ZipCrypto {
 public:
  explicit ZipCrypto(std::string_view password);

  // The 12-byte header that starts an encrypted entry's data: 11 random bytes
  // and the check byte, encrypted. With a data descriptor (sizes after the
  // data) the check byte is the high byte of the entry's MS-DOS time; without
  // one, the high byte of its CRC-32. Call once, before Encrypt().
  std::array<uint8_t, 12> Header(uint8_t check_byte);

  void Encrypt(uint8_t* data, size_t size);

 private:
  void Update(uint8_t plain);
  uint8_t Mask() const;
  uint32_t keys_[3];
};

}  // namespace delzip
