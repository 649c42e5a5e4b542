// The traditional PKWARE decryption, written apart from the library's cipher
// and built on zlib's CRC-32, to read back what the library encrypts.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace delzip_test {

class Decryptor {
 public:
  explicit Decryptor(std::string_view password) {
    for (char c : password) Update(static_cast<uint8_t>(c));
  }

  std::string Decrypt(std::string_view cipher) {
    std::string plain;
    for (char c : cipher) {
      uint32_t t = (keys_[2] & 0xFFFF) | 2;
      auto p = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
      Update(p);
      plain.push_back(static_cast<char>(p));
    }
    return plain;
  }

 private:
  // One step of the CRC-32 register, without zlib's inversions.
  static uint32_t CrcStep(uint32_t reg, uint8_t b) {
    return ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, &b, 1));
  }
  void Update(uint8_t b) {
    keys_[0] = CrcStep(keys_[0], b);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
  }

  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

}  // namespace delzip_test
