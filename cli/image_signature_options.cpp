/*
 * Declares the two signature options, loads the key they name and turns a check's result into
 * JSON. The key path decides whether there is a key at all: without it, loading succeeds and
 * leaves the optional as it was.
 */
#include "image_signature_options.h"

#include <cstdio>

namespace orvan::cli {

// CLI11 keeps references to the two strings and fills them while parsing, so `options` must live
// until then.
void AddSignatureOptions(CLI::App& command, SignatureOptions& options) {
  command
      .add_option("--key", options.key,
                  "the public key that vouches for images (PEM, as `openssl pkey -pubout` "
                  "writes it:\nECDSA P-256, or RSA of 2048 bits or more). The image is then "
                  "refused (exit 7) before\nanything is sent unless its signature file is this "
                  "key's signature of the very bytes\nread, as `openssl dgst -sha256 -sign "
                  "KEY -out IMAGE.sig IMAGE` writes it. A file that\nholds no such key is a "
                  "usage error (exit 2)")
      ->type_name("FILE");
  command
      .add_option("--signature", options.signature,
                  "the image's signature file (default: IMAGE.sig beside IMAGE)")
      ->type_name("FILE");
}

bool LoadTrustedKey(const SignatureOptions& options, std::optional<PublicKey>& key) {
  if (options.key.empty()) {
    return true;
  }
  std::string error;
  key = ReadTrustedKey(options.key, &error);
  // ReadTrustedKey reports failure through an empty optional, with the reason in `error`.
  if (!key) {
    std::fprintf(stderr, "orvan-fwupdate: %s\n", error.c_str());
    return false;
  }
  return true;
}

nlohmann::ordered_json SignatureJson(const SignatureCheck& check) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["state"] = SignatureStateName(check.state);
  out["key_sha256"] = check.keySha256.empty() ? Json(nullptr) : Json(check.keySha256);
  // The path is known even when no file is there; null tells the reader that nothing was found at
  // it.
  out["file"] = check.signatureFileThere ? Json(check.signaturePath) : Json(nullptr);
  out["reason"] = check.reason.empty() ? Json(nullptr) : Json(check.reason);
  return out;
}

}  // namespace orvan::cli
