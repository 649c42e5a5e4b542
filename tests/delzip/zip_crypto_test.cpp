// The entry cipher against a decryptor written apart from it.
#include "zip_crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto_decryptor.h"

namespace {

using delzip::ZipCrypto;
using delzip_test::Decryptor;

// Byte values wrap at 256, so the data goes beyond text: i = 40 gives 280 + 3 = 283, stored as 27.
std::string Sample() {
  std::string s;
  for (int i = 0; i < 3000; ++i) s.push_back(static_cast<char>((i * 7 + i / 13) & 0xFF));
  return s;
}

// Encrypts header and data as an entry does, the data in uneven pieces.
std::string EncryptEntry(std::string_view password, uint8_t check, const std::string& plain) {
  ZipCrypto crypto(password);
  auto header = crypto.Header(check);
  std::string out(header.begin(), header.end());
  std::string data = plain;
  auto* p = reinterpret_cast<uint8_t*>(data.data());
  size_t done = 0;
  // Pieces of 1, 4, 13, 40, 121, 364, 1093 and the last 1364 bytes make up the 3000 of Sample(),
  // so the key state must carry over from one Encrypt call to the next.
  for (size_t piece = 1; done < data.size(); piece = piece * 3 + 1) {
    size_t n = std::min(piece, data.size() - done);
    crypto.Encrypt(p + done, n);
    done += n;
  }
  return out + data;
}

TEST(ZipCryptoTest, DecryptsWithThePassword) {
  const std::string plain = Sample();
  for (std::string_view password : {"", "secret", "Tündérkert 1250!"}) {
    std::string entry = EncryptEntry(password, 0xA7, plain);
    ASSERT_EQ(entry.size(), 12 + plain.size());
    EXPECT_NE(entry.substr(12), plain);
    std::string back = Decryptor(password).Decrypt(entry);
    // The check byte is the last of the 12 header bytes. Without the cast, 0xA7 would be negative
    // where char is signed and never compare equal.
    EXPECT_EQ(static_cast<uint8_t>(back[11]), 0xA7) << password;
    EXPECT_TRUE(back.substr(12) == plain) << password;
  }
}

TEST(ZipCryptoTest, WrongPasswordGivesOtherBytes) {
  const std::string plain = Sample();
  std::string back = Decryptor("secreT").Decrypt(EncryptEntry("secret", 0x11, plain));
  EXPECT_FALSE(back.substr(12) == plain);
}

TEST(ZipCryptoTest, HeadersAreRandom) {
  std::string a = Decryptor("pw").Decrypt(EncryptEntry("pw", 0, "x"));
  std::string b = Decryptor("pw").Decrypt(EncryptEntry("pw", 0, "x"));
  // Only the first 11 bytes are compared, as the twelfth is the check byte, 0 in both.
  EXPECT_NE(a.substr(0, 11), b.substr(0, 11));
}

}  // namespace
