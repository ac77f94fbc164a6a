/*
 * Computes SHA-256 in one libcrypto call; a failure or a length other than 32 bytes aborts instead
 * of returning a digest.
 */
#include <openssl/evp.h>

#include "crypto/sha256.h"
#include "system_failure.h"

namespace orvan {

Sha256Digest Sha256(const std::uint8_t* data, std::size_t size) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    CryptoLibraryFailed("EVP_Digest");
  }
  return digest;
}

}  // namespace orvan
