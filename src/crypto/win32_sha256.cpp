// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "crypto/sha256.h"
#include "system_failure.h"

namespace orvan {

namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

Sha256Digest Sha256(const std::uint8_t* data, std::size_t size) {
  // MinGW's headers lack the predefined BCRYPT_SHA256_ALG_HANDLE: the provider is opened.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    CryptoLibraryFailed("BCryptOpenAlgorithmProvider(SHA256)");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    CryptoLibraryFailed("BCryptCreateHash");
  }
  // BCryptHashData takes a ULONG count: large inputs go in pieces.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(kPiece, size - done);
    if (!Succeeded(
            BCryptHashData(hash, const_cast<PUCHAR>(data + done), static_cast<ULONG>(piece), 0))) {
      CryptoLibraryFailed("BCryptHashData");
    }
    done += piece;
  }
  Sha256Digest digest{};
  if (!Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    CryptoLibraryFailed("BCryptFinishHash");
  }
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

}  // namespace orvan
