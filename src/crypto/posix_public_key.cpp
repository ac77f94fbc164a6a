// The key and the signature check by OpenSSL's libcrypto (3.0).
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "crypto/public_key.h"
#include "crypto/sha256.h"
#include "key_text.h"
#include "system_failure.h"

namespace orvan {

// Owns one reference to the key and frees it. Copying is deleted because two owners would free it
// twice; copies of a PublicKey share one Native instead.
struct PublicKey::Native {
  explicit Native(EVP_PKEY* owned) : key(owned) {}
  ~Native() { EVP_PKEY_free(key); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  EVP_PKEY* key;
};

namespace {

constexpr std::size_t kP256ScalarBytes = 32;

// A deleter that has the library's free function as a template argument, so the unique_ptr needs
// no function pointer beside its own.
template <typename T, void (*Free)(T*)>
struct Freed {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Freed<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, Freed<ECDSA_SIG, ECDSA_SIG_free>>;

// Hashes the key encoded anew, not the PEM text, so line breaks or text around the block do not
// change the fingerprint.
std::optional<std::string> SpkiSha256(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // Given a null der, the library allocates the buffer itself; it is released with OPENSSL_free
  // below.
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string hex = Sha256Hex(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return hex;
}

// Whether the DER is one ECDSA signature whose r and s fit P-256.
bool IsP256Signature(const std::vector<std::uint8_t>& signature) {
  const unsigned char* next = signature.data();
  const EcdsaSignature decoded(d2i_ECDSA_SIG(nullptr, &next, static_cast<long>(signature.size())));
  // Decoding moves next past what it read. If the signature takes 70 bytes of a 71-byte input,
  // next stops one short of the end and the input is refused.
  if (!decoded || next != signature.data() + signature.size()) {
    return false;
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to decoded and must not be freed here.
  ECDSA_SIG_get0(decoded.get(), &r, &s);
  // The size is that of the number, without DER's sign byte: an r stored as 00 and 32 more bytes
  // counts 32 and fits.
  return static_cast<std::size_t>(BN_num_bytes(r)) <= kP256ScalarBytes &&
         static_cast<std::size_t>(BN_num_bytes(s)) <= kP256ScalarBytes;
}

}  // namespace

std::optional<PublicKey> PublicKey::FromPem(std::string_view pem, std::string* error) {
  if (std::string refusal = PemRefusal(pem); !refusal.empty()) {
    *error = std::move(refusal);
    return std::nullopt;
  }
  // The BIO reads pem in place without copying it, so pem has to outlive it. The length is passed
  // because a string_view need not end in a zero byte.
  const Bio text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!text) {
    CryptoLibraryFailed("BIO_new_mem_buf");
  }
  Key key(PEM_read_bio_PUBKEY(text.get(), nullptr, nullptr, nullptr));
  if (!key) {
    *error = kUnreadablePublicKey;
    return std::nullopt;
  }
  const unsigned bits = static_cast<unsigned>(EVP_PKEY_get_bits(key.get()));
  KeyKind kind = KeyKind::Rsa;
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_EC: {
      char curve[80] = "";
      std::size_t length = 0;
      if (EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, &length) != 1) {
        *error = OtherCurveRefusal("(unnamed)");
        return std::nullopt;
      }
      const int nid = OBJ_txt2nid(curve);
      // Compared by the library's number for the curve, so the spelling of its name does not
      // matter.
      if (nid != NID_X9_62_prime256v1) {
        // Null for a curve without a NIST name, which is then named by curve alone; secp384r1
        // becomes "P-384 (secp384r1)".
        const char* nist = EC_curve_nid2nist(nid);
        *error = OtherCurveRefusal(nist != nullptr ? std::string(nist) + " (" + curve + ")"
                                                   : std::string(curve));
        return std::nullopt;
      }
      kind = KeyKind::EcdsaP256;
      break;
    }
    case EVP_PKEY_RSA:
      // A key of exactly 2048 bits is taken, one of 2047 is not.
      if (bits < kMinRsaKeyBits) {
        *error = SmallRsaRefusal(bits);
        return std::nullopt;
      }
      break;
    default: {
      const char* name = EVP_PKEY_get0_type_name(key.get());
      *error = OtherKindRefusal(name != nullptr ? name : "unknown");
      return std::nullopt;
    }
  }
  std::optional<std::string> sha256 = SpkiSha256(key.get());
  if (!sha256) {
    *error = kUnreadablePublicKey;
    return std::nullopt;
  }
  // release hands the key over to Native, which frees it from now on; on the earlier returns the
  // unique_ptr did.
  return PublicKey(std::make_shared<const Native>(key.release()), kind, bits, std::move(*sha256));
}

SignatureVerdict PublicKey::Verify(const std::uint8_t* data, std::size_t size,
                                   const std::vector<std::uint8_t>& signature) const {
  // The form is checked first, so that a signature of the wrong shape is told apart from one that
  // does not match. For RSA the length must equal the modulus: 384 bytes for a 3072-bit key.
  if (kind_ == KeyKind::EcdsaP256
          ? !IsP256Signature(signature)
          : signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(native_->key))) {
    return SignatureVerdict::NotOfThisKeysForm;
  }
  const DigestContext context(EVP_MD_CTX_new());
  // No padding is set, so an RSA key is checked with the library's default, PKCS #1 v1.5. A
  // failure here is not the signature's doing and ends the process instead of giving a verdict.
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, native_->key) != 1) {
    CryptoLibraryFailed("EVP_DigestVerifyInit");
  }
  // 1 verified; 0 a signature that does not verify; below 0 one the library could not read.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data, size) == 1
             ? SignatureVerdict::Valid
             : SignatureVerdict::Mismatch;
}

}  // namespace orvan
