/*
 * Writes bytes as hex text, and a SHA-256 digest by the same path.
 */
#include "crypto/sha256.h"

namespace orvan {

std::string HexText(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xa5 gives 'a' (0xa5 >> 4 is 10), then '5'.
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0f];
  }
  return text;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  const Sha256Digest digest = Sha256(data, size);
  return HexText(digest.data(), digest.size());
}

}  // namespace orvan
