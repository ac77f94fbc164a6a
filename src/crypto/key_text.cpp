/*
 * Words the refusals of key texts and keys; PemRefusal looks only for marker lines and decodes
 * nothing.
 */
#include "key_text.h"

#include "crypto/public_key.h"

namespace orvan {

std::string PemRefusal(std::string_view pem) {
  // Looked for first, so a text that holds both a private and a public key block is accepted.
  if (pem.find(kPublicKeyPemBegin) != std::string_view::npos) {
    return {};
  }
  // Matching only the end of the marker covers "BEGIN PRIVATE KEY", "BEGIN EC PRIVATE KEY" and
  // "BEGIN ENCRYPTED PRIVATE KEY" alike.
  if (pem.find("PRIVATE KEY-----") != std::string_view::npos) {
    return "it holds a private key: give the public key, as `openssl pkey -in KEY -pubout "
           "-out KEY.pub` writes it (the private key stays with whoever signs the images)";
  }
  return "no public key in it: a key file is PEM text that begins with \"" +
         std::string(kPublicKeyPemBegin) + "\", as `openssl pkey -pubout` writes it";
}

std::string OtherCurveRefusal(const std::string& curve) {
  return "an ECDSA key on the curve " + curve + ": only P-256 (prime256v1) keys are taken";
}

std::string SmallRsaRefusal(unsigned bits) {
  return "an RSA key of " + std::to_string(bits) + " bits: at least " +
         std::to_string(kMinRsaKeyBits) + " are needed";
}

std::string OtherKindRefusal(const std::string& kind) {
  return "a key of another kind (" + kind + "): only ECDSA P-256 and RSA keys are taken";
}

}  // namespace orvan
