// The key and the signature check by CNG: the PEM text decoded by crypt32
// (CryptStringToBinaryA, CryptDecodeObjectEx), the key imported into bcrypt
// (CryptImportPublicKeyInfoEx2) and the signature checked by BCryptVerifySignature.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstring>

#include "crypto/public_key.h"
#include "crypto/sha256.h"
#include "key_text.h"
#include "system_failure.h"

namespace orvan {

struct PublicKey::Native {
  explicit Native(BCRYPT_KEY_HANDLE owned) : key(owned) {}
  ~Native() { BCryptDestroyKey(key); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  BCRYPT_KEY_HANDLE key;
};

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kP256ScalarBytes = 32;
constexpr const char* kRsaOid = "1.2.840.113549.1.1.1";
constexpr const char* kEcPublicKeyOid = "1.2.840.10045.2.1";
constexpr const char* kP256Oid = "1.2.840.10045.3.1.7";

// What CryptDecodeObjectEx allocated (CRYPT_DECODE_ALLOC_FLAG), freed with LocalFree.
struct LocalFreed {
  void operator()(void* p) const { LocalFree(p); }
};
template <typename T>
using Decoded = std::unique_ptr<T, LocalFreed>;

template <typename T>
Decoded<T> Decode(LPCSTR type, const BYTE* der, DWORD size) {
  void* out = nullptr;
  DWORD length = 0;
  if (!CryptDecodeObjectEx(kEncoding, type, der, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &out,
                           &length)) {
    return nullptr;
  }
  return Decoded<T>(static_cast<T*>(out));
}

std::vector<BYTE> PemBody(std::string_view pem) {
  // From the public key block on: the decoder takes the first block it finds.
  pem = pem.substr(pem.find(kPublicKeyPemBegin));
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

// The curve an ECDSA key names in its parameters, as an OID text ("1.3.132.0.34").
std::string CurveOid(const CRYPT_OBJID_BLOB& parameters) {
  const Decoded<LPSTR> oid =
      Decode<LPSTR>(X509_OBJECT_IDENTIFIER, parameters.pbData, parameters.cbData);
  return oid && *oid ? std::string(*oid) : std::string();
}

std::string CurveName(const std::string& oid) {
  if (oid == "1.3.132.0.34") {
    return "P-384 (secp384r1)";
  }
  if (oid == "1.3.132.0.35") {
    return "P-521 (secp521r1)";
  }
  if (oid == "1.3.132.0.10") {
    return "secp256k1";
  }
  return oid.empty() ? "(unnamed)" : oid;
}

// The RSA modulus' size in bits, from the key as crypt32 decodes it (a CSP public key blob:
// BLOBHEADER, then RSAPUBKEY). Wine's bcrypt does not give BCRYPT_KEY_LENGTH for RSA keys.
DWORD RsaBits(const CRYPT_BIT_BLOB& publicKey) {
  const Decoded<BYTE> blob =
      Decode<BYTE>(RSA_CSP_PUBLICKEYBLOB, publicKey.pbData, publicKey.cbData);
  if (!blob) {
    return 0;
  }
  RSAPUBKEY header{};
  std::memcpy(&header, blob.get() + sizeof(BLOBHEADER), sizeof header);
  return header.bitlen;
}

// The ECDSA signature's r and s as BCryptVerifySignature wants them: big-endian, 32 bytes each,
// one after the other; empty when the DER is no ECDSA signature whose r and s fit P-256.
std::vector<UCHAR> P256Signature(const std::vector<std::uint8_t>& der) {
  const Decoded<CERT_ECC_SIGNATURE> decoded =
      Decode<CERT_ECC_SIGNATURE>(X509_ECC_SIGNATURE, der.data(), static_cast<DWORD>(der.size()));
  if (!decoded) {
    return {};
  }
  // The decoder takes trailing bytes after the signature: encoded again, it must be the file.
  DWORD length = 0;
  if (CryptEncodeObjectEx(kEncoding, X509_ECC_SIGNATURE, decoded.get(), 0, nullptr, nullptr,
                          &length)) {
    std::vector<BYTE> again(length);
    if (CryptEncodeObjectEx(kEncoding, X509_ECC_SIGNATURE, decoded.get(), 0, nullptr, again.data(),
                            &length)) {
      again.resize(length);
      if (again.size() != der.size() || !std::equal(again.begin(), again.end(), der.begin())) {
        return {};
      }
    }
  }
  std::vector<UCHAR> rs(2 * kP256ScalarBytes, 0);
  // Each integer comes little-endian; its high zero bytes (a DER sign byte) carry nothing.
  const auto place = [&rs](const CRYPT_UINT_BLOB& value, std::size_t offset) {
    DWORD used = value.cbData;
    while (used > 0 && value.pbData[used - 1] == 0) {
      --used;
    }
    if (used > kP256ScalarBytes) {
      return false;
    }
    for (DWORD i = 0; i < used; ++i) {
      rs[offset + kP256ScalarBytes - 1 - i] = value.pbData[i];
    }
    return true;
  };
  if (!place(decoded->r, 0) || !place(decoded->s, kP256ScalarBytes)) {
    return {};
  }
  return rs;
}

}  // namespace

std::optional<PublicKey> PublicKey::FromPem(std::string_view pem, std::string* error) {
  if (std::string refusal = PemRefusal(pem); !refusal.empty()) {
    *error = std::move(refusal);
    return std::nullopt;
  }
  const std::vector<BYTE> der = PemBody(pem);
  const Decoded<CERT_PUBLIC_KEY_INFO> info =
      der.empty() ? nullptr
                  : Decode<CERT_PUBLIC_KEY_INFO>(X509_PUBLIC_KEY_INFO, der.data(),
                                                 static_cast<DWORD>(der.size()));
  if (!info || info->Algorithm.pszObjId == nullptr) {
    *error = kUnreadablePublicKey;
    return std::nullopt;
  }
  const std::string algorithm = info->Algorithm.pszObjId;
  KeyKind kind = KeyKind::Rsa;
  if (algorithm == kEcPublicKeyOid) {
    const std::string curve = CurveOid(info->Algorithm.Parameters);
    if (curve != kP256Oid) {
      *error = OtherCurveRefusal(CurveName(curve));
      return std::nullopt;
    }
    kind = KeyKind::EcdsaP256;
  } else if (algorithm != kRsaOid) {
    *error = OtherKindRefusal("OID " + algorithm);
    return std::nullopt;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &key)) {
    *error = kUnreadablePublicKey;
    return std::nullopt;
  }
  auto native = std::make_shared<const Native>(key);
  const unsigned bits = kind == KeyKind::EcdsaP256 ? 256 : RsaBits(info->PublicKey);
  if (kind == KeyKind::Rsa && bits < kMinRsaKeyBits) {
    *error = SmallRsaRefusal(bits);
    return std::nullopt;
  }
  // The file's block is the DER SubjectPublicKeyInfo that openssl wrote.
  return PublicKey(std::move(native), kind, bits, Sha256Hex(der.data(), der.size()));
}

SignatureVerdict PublicKey::Verify(const std::uint8_t* data, std::size_t size,
                                   const std::vector<std::uint8_t>& signature) const {
  Sha256Digest digest = orvan::Sha256(data, size);
  NTSTATUS status = 0;
  if (kind_ == KeyKind::EcdsaP256) {
    std::vector<UCHAR> rs = P256Signature(signature);
    if (rs.empty()) {
      return SignatureVerdict::NotOfThisKeysForm;
    }
    status = BCryptVerifySignature(native_->key, nullptr, digest.data(),
                                   static_cast<ULONG>(digest.size()), rs.data(),
                                   static_cast<ULONG>(rs.size()), 0);
  } else {
    if (signature.size() != (bits_ + 7) / 8) {
      return SignatureVerdict::NotOfThisKeysForm;
    }
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    std::vector<UCHAR> bytes(signature.begin(), signature.end());
    status = BCryptVerifySignature(native_->key, &padding, digest.data(),
                                   static_cast<ULONG>(digest.size()), bytes.data(),
                                   static_cast<ULONG>(bytes.size()), BCRYPT_PAD_PKCS1);
  }
  // 0 verified; STATUS_INVALID_SIGNATURE (and any other failure) is no valid signature.
  return status == 0 ? SignatureVerdict::Valid : SignatureVerdict::Mismatch;
}

}  // namespace orvan
