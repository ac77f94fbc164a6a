/*
 * Builds the key trust from a setting and decides whether an image's bytes may be used. A result
 * of nullopt means accepted, and a string is the refusal to show.
 */
#include "app/image_trust.h"

#include <cctype>

#include "image/image_signature.h"
#include "protocol/texts.h"

namespace orvan {

DialogTrust TrustFromSetting(const std::string& keyFile) {
  DialogTrust trust;
  if (keyFile.empty()) {
    return trust;
  }
  // Set before the key is read, so a failed read leaves configured true with a null key, which
  // TrustRefusal refuses.
  trust.configured = true;
  std::optional<PublicKey> key = ReadTrustedKey(keyFile, &trust.keyError);
  if (key) {
    trust.key = std::make_shared<const PublicKey>(std::move(*key));
  }
  return trust;
}

std::optional<std::string> TrustRefusal(const DialogTrust& trust, const std::uint8_t* data,
                                        std::size_t size, const std::string& imagePath) {
  if (!trust.configured) {
    return std::nullopt;
  }
  std::string text(text::kNotSignedByTrustedKey);
  if (!trust.key) {
    return text + "\r\n\r\nThe trusted key cannot be used: " + trust.keyError;
  }
  const SignatureCheck check =
      CheckImageSignature(data, size, SignaturePathFor(imagePath), trust.key.get());
  if (check.Trusted()) {
    return std::nullopt;
  }
  // The reason begins a sentence of its own in the box.
  std::string reason = check.reason;
  // The cast keeps toupper's argument in range, since a plain char may be negative.
  reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  return text + "\r\n\r\n" + reason + ".\r\n\r\nTrusted key SHA-256:\r\n" + check.keySha256;
}

}  // namespace orvan
