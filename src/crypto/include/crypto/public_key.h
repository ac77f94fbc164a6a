// A public key that vouches for firmware images, and the check of a detached signature with
// it, by the platform's own cryptography (OpenSSL's libcrypto on Linux, CNG on Windows). The
// key is a PEM text as `openssl pkey -pubout` writes it; the signature is what
// `openssl dgst -sha256 -sign KEY` writes: DER (r, s) for ECDSA, PKCS #1 v1.5 for RSA.
//
// Threading: a PublicKey is immutable once made; copies share one key of the library, and
// Verify may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan {

enum class KeyKind { EcdsaP256, Rsa };

// The smallest RSA key taken: smaller ones can be broken by whoever means to.
inline constexpr unsigned kMinRsaKeyBits = 2048;

enum class SignatureVerdict {
  Valid,
  // Not a signature such a key makes (not a DER ECDSA signature of P-256 size for an ECDSA
  // key, not of the modulus' length for an RSA key): another key made it, or the file is
  // damaged.
  NotOfThisKeysForm,
  // A signature of this key's form that does not verify: made over other bytes, or by another
  // key of the same kind (no signature can tell which of the two).
  Mismatch,
};

class PublicKey {
 public:
  // The key of a PEM text with a "-----BEGIN PUBLIC KEY-----" block: ECDSA on P-256, or RSA of
  // at least kMinRsaKeyBits. nullopt with *error in plain words otherwise: no public key in
  // it (a private key among them), an ECDSA key on another curve, a small RSA key, another
  // kind of key.
  static std::optional<PublicKey> FromPem(std::string_view pem, std::string* error);

  KeyKind Kind() const { return kind_; }
  unsigned Bits() const { return bits_; }
  // "ECDSA P-256", "RSA 3072-bit".
  std::string Description() const;
  // SHA-256 of the key's DER SubjectPublicKeyInfo, lower-case hex: what
  // `openssl pkey -pubin -in KEY -outform DER | sha256sum` prints.
  const std::string& Sha256() const { return sha256_; }

  // Whether signature is this key's SHA-256 signature of the size bytes at data.
  SignatureVerdict Verify(const std::uint8_t* data, std::size_t size,
                          const std::vector<std::uint8_t>& signature) const;

 private:
  struct Native;  // the platform library's key; defined by posix_public_key.cpp or win32_...
  PublicKey(std::shared_ptr<const Native> native, KeyKind kind, unsigned bits, std::string sha256)
      : native_(std::move(native)), kind_(kind), bits_(bits), sha256_(std::move(sha256)) {}

  std::shared_ptr<const Native> native_;
  KeyKind kind_ = KeyKind::EcdsaP256;
  unsigned bits_ = 0;
  std::string sha256_;
};

}  // namespace orvan
