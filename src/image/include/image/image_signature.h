// An image's detached signature: the file IMAGE.sig beside it (or one named apart) that the
// image's maker wrote with `openssl dgst -sha256 -sign KEY -out IMAGE.sig IMAGE`, checked with
// the public key a shop trusts (a key file of crypto/public_key.h's form) over the very bytes
// that are checked and sent. Key and signature files are read bounded: no file's size drives
// a read beyond these limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/public_key.h"

namespace orvan {

// A PEM public key is a few hundred bytes (an RSA key of 16384 bits under 3 KiB); the DER
// signature of the largest RSA key taken is 2 KiB, a P-256 one about 72 bytes.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;

// The trusted key of the file at path, or nullopt with *error in plain words: the file cannot
// be read (missing, not a regular file, larger than kMaxKeyFileBytes) or holds no key this
// tool takes (PublicKey::FromPem says why).
std::optional<PublicKey> ReadTrustedKey(const std::string& path, std::string* error);

// Where an image's signature is looked for when none is named: IMAGE.sig.
std::string SignaturePathFor(const std::string& image);

enum class SignatureState {
  Valid,       // the trusted key's signature of these bytes
  Invalid,     // a key was given; the signature file is there but not its signature of them
  Missing,     // a key was given; there is no signature file
  NotChecked,  // no key was given
};

// "valid", "invalid", "missing", "not_checked": the names the JSON outputs use.
const char* SignatureStateName(SignatureState state);

struct SignatureCheck {
  SignatureState state = SignatureState::NotChecked;
  std::string signaturePath;  // the file looked at
  bool signatureFileThere = false;
  std::string keySha256;  // the trusted key's fingerprint; empty without a key
  // Missing and Invalid: why, in plain words, beginning with one of "not signed", "the
  // signature file cannot be read", "signed by another key", "the signature does not match
  // the image".
  std::string reason;

  bool Trusted() const { return state == SignatureState::Valid; }
  // Whether a run may go on: no key was given, or the signature is the key's.
  bool Allows() const {
    return state == SignatureState::Valid || state == SignatureState::NotChecked;
  }
};

// Checks the signature file at signaturePath over the size bytes at data with key; without a
// key only looks whether the file is there.
SignatureCheck CheckImageSignature(const std::uint8_t* data, std::size_t size,
                                   const std::string& signaturePath, const PublicKey* key);

// One line that says why the image was refused: it names the image, the key by its
// fingerprint and the reason.
std::string SignatureRefusalLine(const std::string& image, const SignatureCheck& check);

}  // namespace orvan
